// Postman Collection v2.1 files turned into a saved collection. The file is
// data only: nothing in it runs (scripts are ignored), auth headers and literal
// credentials are left out of what is stored, and its size is bounded.
import type { ApiSession, AuthScheme } from "../api";
import {
  holdsWrittenCredential,
  isAuthHeaderName,
  isSecretVariableName,
  isWriteMethod,
  scrubSecretsFromBody,
} from "../lib/apiText";
import {
  countRequests,
  type ApiCollection,
  type ApiCollectionsState,
  type ApiFolder,
  type ApiRequest,
  type KeyValue,
} from "../stores/apiCollections";
import { knownValues, type ApiVariablesState } from "../stores/apiVariables";
import { newId } from "../stores/preferences";
import { apiBaseDisplay } from "./controllerForm";

export const POSTMAN_MAX_REQUESTS = 2000;
export const POSTMAN_MAX_DEPTH = 20;

/** What the import needs to know of the controller it imports into. */
export interface PostmanTarget {
  /** The controller's known variable values. */
  known?: Readonly<Record<string, string>>;
  /** The controller's own scheme sends Authorization, which takes the place of any the request carries. */
  suppliesAuthorization?: boolean;
  /** The path of the controller's base, ending in "/", when the page knows it. */
  basePath?: string | null;
}

export type PostmanImport =
  | {
      ok: true;
      collection: ApiCollection;
      warnings: string[];
      /** Credential values the requests use, for the controller's memory only. */
      memory: KeyValue[];
    }
  | { ok: false; error: string };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

/** A URL text reduced to its path: no scheme, host or fragment. */
export function urlPath(text: string): string {
  let rest = text.trim();
  const scheme = SCHEME.exec(rest);
  let path: string;
  if (scheme) {
    rest = rest.slice(scheme[0].length);
    const slash = rest.indexOf("/");
    path = slash < 0 ? "/" : rest.slice(slash);
  } else if (rest.startsWith("/")) {
    path = rest;
  } else {
    const slash = rest.indexOf("/");
    path = slash < 0 ? "/" : rest.slice(slash);
  }
  if (!path.startsWith("/")) path = `/${path}`;
  const hash = path.indexOf("#");
  return hash < 0 ? path : path.slice(0, hash);
}

const enabled = (entry: Record<string, unknown>) => entry.disabled !== true;

function queryText(query: unknown): string {
  if (!Array.isArray(query)) return "";
  const pairs = query
    .filter(isObject)
    .filter(enabled)
    .filter((q) => typeof q.key === "string" && q.key !== "")
    .map((q) => `${q.key as string}=${typeof q.value === "string" ? q.value : ""}`);
  return pairs.length > 0 ? `?${pairs.join("&")}` : "";
}

const withoutQuery = (path: string) => {
  const q = path.indexOf("?");
  return q < 0 ? path : path.slice(0, q);
};

/** The path a base URL value has beyond its host, without a trailing "/"; null for a bare host or a non-URL. */
export function basePathOf(value: string): string | null {
  if (!SCHEME.test(value.trim())) return null;
  const path = withoutQuery(urlPath(value)).replace(/\/+$/, "");
  return path === "" ? null : path;
}

/** The path of the controller's base as the request tab joins paths to it, ending in "/". */
export function controllerBasePath(session: Pick<ApiSession, "kind" | "host" | "console_id" | "base_url">) {
  const base = apiBaseDisplay(session);
  if (!SCHEME.test(base.trim())) return null;
  const path = withoutQuery(urlPath(base));
  return path.endsWith("/") ? path : `${path}/`;
}

/** Whether the controller's own scheme sends an Authorization header with every request. */
export function suppliesAuthorization(auth: AuthScheme): boolean {
  switch (auth.scheme) {
    case "bearer":
    case "basic":
      return true;
    case "api_key":
      return auth.header.trim().toLowerCase() === "authorization";
    default:
      return false;
  }
}

export function postmanTarget(session: ApiSession, known: Readonly<Record<string, string>>): PostmanTarget {
  return { known, suppliesAuthorization: suppliesAuthorization(session.auth), basePath: controllerBasePath(session) };
}

const LEADING_VARIABLE = /^\{\{([^{}]+)\}\}(?=$|[/?#])/;
const LONE_VARIABLE = /^\{\{([^{}]+)\}\}$/;

/** The variable a URL text starts with, when what follows it is a path. */
function leadingVariable(text: string): { name: string; rest: string } | null {
  const t = text.trim();
  const m = LEADING_VARIABLE.exec(t);
  return m ? { name: m[1]!.trim(), rest: t.slice(m[0].length) } : null;
}

/** The variable that is the whole host of a URL object, or that its raw text starts with. */
function hostVariable(url: Record<string, unknown>): string | null {
  const host = Array.isArray(url.host) ? url.host.filter((h) => typeof h === "string").join(".") : url.host;
  if (typeof host === "string") return LONE_VARIABLE.exec(host.trim())?.[1]?.trim() ?? null;
  return typeof url.raw === "string" ? (leadingVariable(url.raw)?.name ?? null) : null;
}

/** The token of a bearer auth block: a list of key/value entries, or an object in older exports. */
function bearerToken(block: Record<string, unknown>): string {
  const b = block.bearer;
  let value: unknown;
  if (Array.isArray(b)) value = b.find((e) => isObject(e) && e.key === "token")?.value;
  else if (isObject(b)) value = b.token;
  return typeof value === "string" ? value.trim() : "";
}

/** The Authorization value template requests carry, or null for none. */
type AuthTemplate = string | null;

class Walk {
  warnings: string[] = [];
  memory: KeyValue[] = [];
  /** Variables that a bearer token refers to. */
  bearerVariables = new Set<string>();
  taken = 0;
  truncated = false;
  leftOutBearer = false;
  private unsupportedAuth = new Set<string>();
  private literalNames = new Map<string, string>();

  constructor(
    private readonly target: PostmanTarget,
    private readonly variableKeys: ReadonlySet<string>,
    private readonly basePaths: ReadonlyMap<string, string>,
  ) {}

  /**
   * A path that follows the collection's base URL variable goes under that
   * variable's own path; where that lies under the controller's base it is
   * kept relative to it, as the tab joins a path without a leading "/".
   */
  private underBase(variable: string | null, path: string): string {
    const prefix = variable === null ? undefined : this.basePaths.get(variable);
    if (prefix === undefined) return path;
    const full = prefix + path;
    const base = this.target.basePath;
    if (!base || base === "/" || !full.startsWith(base)) return full;
    const rest = full.slice(base.length);
    // What the tab would read as a host or a scheme stays absolute.
    return rest === "" || /^[/\\]|^[^/?#]*:/.test(rest) ? full : rest;
  }

  textPath(text: string): string {
    const lead = leadingVariable(text);
    return lead && this.basePaths.has(lead.name) ? this.underBase(lead.name, urlPath(lead.rest)) : urlPath(text);
  }

  objectUrlPath(url: Record<string, unknown>): string {
    const variable = hostVariable(url);
    if (Array.isArray(url.path)) {
      const parts = url.path
        .filter((p) => !isObject(p))
        .map((p) => (typeof p === "string" ? p : String(p)))
        .filter((p) => p !== "");
      return `${this.underBase(variable, `/${parts.join("/")}`)}${queryText(url.query)}`;
    }
    if (typeof url.path === "string") {
      const p = url.path.startsWith("/") ? url.path : `/${url.path}`;
      return `${this.underBase(variable, p)}${queryText(url.query)}`;
    }
    if (typeof url.raw === "string") return this.textPath(url.raw);
    return `${this.underBase(variable, "/")}${queryText(url.query)}`;
  }

  /** The auth of one level: its own block, else its parent's (Postman's inheritance). */
  auth(block: unknown, inherited: AuthTemplate, where: string): AuthTemplate {
    if (!isObject(block)) return inherited;
    const type = typeof block.type === "string" ? block.type.trim().toLowerCase() : "";
    if (type === "" || type === "inherit") return inherited;
    if (type === "noauth") return null;
    if (type !== "bearer") {
      if (!this.unsupportedAuth.has(type)) {
        this.unsupportedAuth.add(type);
        this.warnings.push(
          `Auth of type "${type}" isn't imported; the requests under it carry no credential of their own.`,
        );
      }
      return null;
    }
    const token = bearerToken(block);
    if (token === "") return null;
    const lone = LONE_VARIABLE.exec(token);
    if (lone) this.bearerVariables.add(lone[1]!.trim());
    if (this.target.suppliesAuthorization) {
      this.leftOutBearer = true;
      return null;
    }
    if (lone) return `Bearer {{${lone[1]!.trim()}}}`;
    return `Bearer {{${this.literalName(token, where)}}}`;
  }

  /** The in-memory variable that holds a literal token, named so that it takes no other value's place. */
  private literalName(token: string, where: string): string {
    const had = this.literalNames.get(token);
    if (had !== undefined) return had;
    const used = new Set(this.literalNames.values());
    const known = this.target.known ?? {};
    for (let i = 1; ; i++) {
      const name = i === 1 ? "bearerToken" : `bearerToken${i}`;
      const held = Object.hasOwn(known, name) ? known[name]! : "";
      if (this.variableKeys.has(name) || this.bearerVariables.has(name) || used.has(name)) continue;
      if (held !== "" && held !== token) continue;
      this.literalNames.set(token, name);
      this.memory.push({ key: name, value: token });
      this.warnings.push(
        `The bearer token of ${where} is held in memory only, as {{${name}}} — credentials are never saved to disk.`,
      );
      return name;
    }
  }

  folder(name: string, items: unknown[], depth: number, auth: AuthTemplate): ApiFolder {
    const folder: ApiFolder = { id: newId(), name, requests: [], folders: [] };
    if (depth > POSTMAN_MAX_DEPTH) {
      this.truncated = true;
      return folder;
    }
    for (const item of items) {
      if (this.taken >= POSTMAN_MAX_REQUESTS) {
        this.truncated = true;
        break;
      }
      if (!isObject(item)) continue;
      const itemName = typeof item.name === "string" ? item.name : "";
      if (Array.isArray(item.item)) {
        const sub = itemName || "Folder";
        folder.folders.push(this.folder(sub, item.item, depth + 1, this.auth(item.auth, auth, `folder "${sub}"`)));
      } else if (isObject(item.request)) {
        const request = this.request(itemName || "Request", item.request, auth);
        if (request) folder.requests.push(request);
      } else if (typeof item.request === "string") {
        folder.requests.push({
          id: newId(),
          name: itemName || "Request",
          method: "GET",
          path: this.textPath(item.request),
          headers: auth === null ? [] : [{ key: "Authorization", value: auth }],
          body: null,
          destructive: false,
        });
        this.taken += 1;
      }
    }
    return folder;
  }

  request(name: string, r: Record<string, unknown>, inherited: AuthTemplate): ApiRequest | null {
    const method = typeof r.method === "string" && r.method.trim() !== "" ? r.method.trim().toUpperCase() : "GET";
    if (!("url" in r) || r.url === undefined || r.url === null) {
      this.warnings.push(`Request "${name}" has no URL; skipped.`);
      return null;
    }
    let path: string;
    if (typeof r.url === "string") path = this.textPath(r.url);
    else if (isObject(r.url)) path = this.objectUrlPath(r.url);
    else {
      path = "/";
      this.warnings.push(`Request "${name}" has an unreadable URL; used "/".`);
    }
    const headers: KeyValue[] = [];
    let droppedAuth = false;
    if (Array.isArray(r.header)) {
      for (const h of r.header) {
        if (!isObject(h) || !enabled(h) || typeof h.key !== "string" || h.key.trim() === "") continue;
        const header = { key: h.key.trim(), value: typeof h.value === "string" ? h.value : "" };
        // An Authorization header that only names its variables is kept,
        // unless the controller sends one itself.
        const kept =
          header.key.toLowerCase() === "authorization" &&
          !this.target.suppliesAuthorization &&
          !holdsWrittenCredential(header);
        if (isAuthHeaderName(header.key) && !kept) {
          droppedAuth = true;
          continue;
        }
        headers.push(header);
      }
    }
    if (droppedAuth)
      this.warnings.push(`Request "${name}": removed an auth header — the API key is injected automatically.`);
    const bearer = this.auth(r.auth, inherited, `request "${name}"`);
    if (bearer !== null) {
      const written = headers.findIndex((h) => h.key.toLowerCase() === "authorization");
      if (written >= 0) headers.splice(written, 1);
      headers.push({ key: "Authorization", value: bearer });
    }
    let body: string | null = null;
    if (isObject(r.body)) {
      const mode = typeof r.body.mode === "string" ? r.body.mode : "";
      if (mode === "raw") body = typeof r.body.raw === "string" ? r.body.raw : "";
      else if (mode === "urlencoded") {
        const pairs = Array.isArray(r.body.urlencoded) ? r.body.urlencoded : [];
        body = pairs
          .filter(isObject)
          .filter(enabled)
          .filter((p) => typeof p.key === "string" && p.key !== "")
          .map(
            (p) =>
              `${encodeURIComponent(p.key as string)}=${encodeURIComponent(typeof p.value === "string" ? p.value : "")}`,
          )
          .join("&");
      } else if (mode !== "") {
        this.warnings.push(`Request "${name}": body mode "${mode}" isn't supported and was dropped.`);
      }
    }
    if (body !== null) {
      const scrub = scrubSecretsFromBody(body);
      body = scrub.body;
      if (scrub.scrubbed.length > 0) {
        const keys = [...new Set(scrub.scrubbed)].join(", ");
        this.warnings.push(
          `Request "${name}": replaced a literal ${keys} value with a {{variable}} — credentials are never saved to disk.`,
        );
      }
    }
    this.taken += 1;
    const request: ApiRequest = { id: newId(), name, method, path, headers, body, destructive: isWriteMethod(method) };
    if (typeof r.description === "string") request.description = r.description;
    return request;
  }
}

function readVariables(list: unknown): KeyValue[] {
  if (!Array.isArray(list)) return [];
  const out: KeyValue[] = [];
  for (const v of list) {
    if (!isObject(v) || typeof v.key !== "string" || v.key.trim() === "") continue;
    const value =
      typeof v.value === "string" ? v.value : v.value === undefined || v.value === null ? "" : String(v.value);
    out.push({ key: v.key.trim(), value });
  }
  return out;
}

/** The collection a Postman v2.x export describes, with notes on what was left out. */
export function importPostmanCollection(json: unknown, target: PostmanTarget = {}): PostmanImport {
  if (!isObject(json)) return { ok: false, error: "Not a Postman collection: expected a JSON object." };
  if (!Array.isArray(json.item)) {
    return {
      ok: false,
      error: Array.isArray(json.requests)
        ? "This looks like a Postman v1 collection. Export it as Collection v2.1 and try again."
        : "Not a Postman collection: missing an `item` array.",
    };
  }
  const declared = readVariables(json.variable);
  const basePaths = new Map<string, string>();
  for (const v of declared) {
    const path = basePathOf(v.value);
    if (path !== null) basePaths.set(v.key, path);
  }
  const walk = new Walk(target, new Set(declared.map((v) => v.key)), basePaths);
  const info = isObject(json.info) ? json.info : {};
  if (typeof info.schema === "string" && !info.schema.includes("v2.0.0") && !info.schema.includes("v2.1.0")) {
    walk.warnings.push(`Unrecognized collection schema (${info.schema}); importing as best-effort v2.1.`);
  }
  const name = (typeof info.name === "string" ? info.name.trim() : "") || "Imported collection";
  const root = walk.folder(name, json.item, 0, walk.auth(json.auth, null, "the collection"));
  if (walk.truncated) walk.warnings.push("Collection exceeded 2000 requests or 20 folders deep; the rest was skipped.");
  if (walk.leftOutBearer)
    walk.warnings.push("Bearer auth was left out — this controller sends its own Authorization header.");
  const variables: KeyValue[] = [];
  const memory = walk.memory;
  for (const { key, value } of declared) {
    if (isSecretVariableName(key) && value !== "") {
      variables.push({ key, value: "" });
      walk.warnings.push(
        `Variable "${key}" holds a credential; its value was dropped and is never saved to disk — re-enter it in the Variables bar.`,
      );
    } else if (walk.bearerVariables.has(key) && value !== "") {
      variables.push({ key, value: "" });
      memory.push({ key, value });
      walk.warnings.push(
        `Variable "${key}" is a bearer token; its value is held in memory only — credentials are never saved to disk.`,
      );
    } else {
      variables.push({ key, value });
    }
  }
  return {
    ok: true,
    collection: { id: newId(), name, variables, root },
    warnings: walk.warnings,
    memory,
  };
}

type VariablesStore = { getState(): ApiVariablesState };

/**
 * Puts imported values into the controller's variables (credentials into its
 * memory only); a value the controller holds already is never replaced, and
 * each one kept is named in the notes.
 */
export function importVariables(
  store: VariablesStore,
  controllerId: string,
  variables: readonly KeyValue[],
  memory: readonly KeyValue[],
): string[] {
  const notes: string[] = [];
  const put = ({ key, value }: KeyValue, inMemory: boolean) => {
    if (value === "") return;
    const known = knownValues(store.getState(), controllerId);
    const held = Object.hasOwn(known, key) ? known[key]! : "";
    if (held === value) return;
    if (held !== "") {
      notes.push(
        inMemory
          ? `Variable "${key}" already has another value for this controller; kept it.`
          : `Variable "${key}" already has another value for this controller; kept it instead of "${value}".`,
      );
      return;
    }
    if (inMemory) store.getState().setCapturedVariable(controllerId, key, value);
    else store.getState().setVariable(controllerId, key, value);
  };
  for (const v of variables) put(v, false);
  for (const v of memory) put(v, true);
  return notes;
}

/** The controller's collection that an import of this name would double. */
export function sameNamedCollection(list: readonly ApiCollection[], name: string): ApiCollection | undefined {
  return list.find((c) => c.name === name);
}

/** The first "<name> (n)" that no collection of the list has. */
export function keepBothName(list: readonly ApiCollection[], name: string): string {
  for (let n = 2; ; n++) {
    const candidate = `${name} (${n})`;
    if (!list.some((c) => c.name === candidate)) return candidate;
  }
}

export type DuplicateChoice = "replace" | "keep-both";

/**
 * Adds an imported collection to the controller, in place of its
 * same-named one or beside it under a new name when the user chose so, and
 * imports its variables.
 */
export function commitPostmanImport(
  collections: { getState(): ApiCollectionsState },
  variables: VariablesStore,
  controllerId: string,
  imported: { collection: ApiCollection; warnings: string[]; memory: KeyValue[] },
  choice?: DuplicateChoice,
): { name: string; requests: number; notes: string[] } {
  const list = collections.getState().byController[controllerId] ?? [];
  const existing = sameNamedCollection(list, imported.collection.name);
  let collection = imported.collection;
  if (existing && choice === "replace") {
    collections.getState().replaceCollection(controllerId, existing.id, collection);
  } else {
    if (existing && choice === "keep-both") {
      const name = keepBothName(list, collection.name);
      collection = { ...collection, name, root: { ...collection.root, name } };
    }
    collections.getState().addCollection(controllerId, collection);
  }
  const notes = [
    ...imported.warnings,
    ...importVariables(variables, controllerId, collection.variables, imported.memory),
  ];
  return { name: collection.name, requests: countRequests(collection.root), notes };
}
