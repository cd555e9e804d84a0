// Postman Collection v2.1 files turned into a saved collection. The file is
// data only: nothing in it runs (scripts and auth blocks are ignored), auth
// headers and literal credentials are left out, and its size is bounded.
import { isAuthHeaderName, isSecretVariableName, isWriteMethod, scrubSecretsFromBody } from "../lib/apiText";
import type { ApiCollection, ApiFolder, ApiRequest, KeyValue } from "../stores/apiCollections";
import { newId } from "../stores/preferences";

export const POSTMAN_MAX_REQUESTS = 2000;
export const POSTMAN_MAX_DEPTH = 20;

export type PostmanImport = { ok: true; collection: ApiCollection; warnings: string[] } | { ok: false; error: string };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A URL text reduced to its path: no scheme, host or fragment. */
export function urlPath(text: string): string {
  let rest = text.trim();
  const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.exec(rest);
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

function objectUrlPath(url: Record<string, unknown>): string {
  if (Array.isArray(url.path)) {
    const parts = url.path
      .filter((p) => !isObject(p))
      .map((p) => (typeof p === "string" ? p : String(p)))
      .filter((p) => p !== "");
    return `/${parts.join("/")}${queryText(url.query)}`;
  }
  if (typeof url.path === "string") {
    const p = url.path.startsWith("/") ? url.path : `/${url.path}`;
    return `${p}${queryText(url.query)}`;
  }
  if (typeof url.raw === "string") return urlPath(url.raw);
  return `/${queryText(url.query)}`;
}

class Walk {
  warnings: string[] = [];
  taken = 0;
  truncated = false;

  folder(name: string, items: unknown[], depth: number): ApiFolder {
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
        folder.folders.push(this.folder(itemName || "Folder", item.item, depth + 1));
      } else if (isObject(item.request)) {
        const request = this.request(itemName || "Request", item.request);
        if (request) folder.requests.push(request);
      } else if (typeof item.request === "string") {
        folder.requests.push({
          id: newId(),
          name: itemName || "Request",
          method: "GET",
          path: urlPath(item.request),
          headers: [],
          body: null,
          destructive: false,
        });
        this.taken += 1;
      }
    }
    return folder;
  }

  request(name: string, r: Record<string, unknown>): ApiRequest | null {
    const method = typeof r.method === "string" && r.method.trim() !== "" ? r.method.trim().toUpperCase() : "GET";
    if (!("url" in r) || r.url === undefined || r.url === null) {
      this.warnings.push(`Request "${name}" has no URL; skipped.`);
      return null;
    }
    let path: string;
    if (typeof r.url === "string") path = urlPath(r.url);
    else if (isObject(r.url)) path = objectUrlPath(r.url);
    else {
      path = "/";
      this.warnings.push(`Request "${name}" has an unreadable URL; used "/".`);
    }
    const headers: KeyValue[] = [];
    let droppedAuth = false;
    if (Array.isArray(r.header)) {
      for (const h of r.header) {
        if (!isObject(h) || !enabled(h) || typeof h.key !== "string" || h.key.trim() === "") continue;
        if (isAuthHeaderName(h.key)) {
          droppedAuth = true;
          continue;
        }
        headers.push({ key: h.key.trim(), value: typeof h.value === "string" ? h.value : "" });
      }
    }
    if (droppedAuth)
      this.warnings.push(`Request "${name}": removed an auth header — the API key is injected automatically.`);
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

/** The collection a Postman v2.x export describes, with notes on what was left out. */
export function importPostmanCollection(json: unknown): PostmanImport {
  if (!isObject(json)) return { ok: false, error: "Not a Postman collection: expected a JSON object." };
  if (!Array.isArray(json.item)) {
    return {
      ok: false,
      error: Array.isArray(json.requests)
        ? "This looks like a Postman v1 collection. Export it as Collection v2.1 and try again."
        : "Not a Postman collection: missing an `item` array.",
    };
  }
  const walk = new Walk();
  const info = isObject(json.info) ? json.info : {};
  if (typeof info.schema === "string" && !info.schema.includes("v2.0.0") && !info.schema.includes("v2.1.0")) {
    walk.warnings.push(`Unrecognized collection schema (${info.schema}); importing as best-effort v2.1.`);
  }
  const name = (typeof info.name === "string" ? info.name.trim() : "") || "Imported collection";
  const root = walk.folder(name, json.item, 0);
  if (walk.truncated) walk.warnings.push("Collection exceeded 2000 requests or 20 folders deep; the rest was skipped.");
  const variables: KeyValue[] = [];
  if (Array.isArray(json.variable)) {
    for (const v of json.variable) {
      if (!isObject(v) || typeof v.key !== "string" || v.key.trim() === "") continue;
      const key = v.key.trim();
      const value =
        typeof v.value === "string" ? v.value : v.value === undefined || v.value === null ? "" : String(v.value);
      if (isSecretVariableName(key) && value !== "") {
        variables.push({ key, value: "" });
        walk.warnings.push(
          `Variable "${key}" holds a credential; its value was dropped and is never saved to disk — re-enter it in the Variables bar.`,
        );
      } else {
        variables.push({ key, value });
      }
    }
  }
  return { ok: true, collection: { id: newId(), name, variables, root }, warnings: walk.warnings };
}
