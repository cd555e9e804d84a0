// Walks over request collections, and the capture rules that lift values
// (login tokens, session cookies) out of a response.
import type { ApiResponse } from "../api";
import { referencedVariables } from "../lib/apiText";
import type { ApiCollection, ApiFolder, ApiRequest, CaptureRule } from "../stores/apiCollections";

/** A folder's requests, then its subfolders', depth first. */
export function* folderRequests(folder: ApiFolder): Generator<ApiRequest> {
  yield* folder.requests;
  for (const sub of folder.folders) yield* folderRequests(sub);
}

function* allRequests(collections: readonly ApiCollection[]): Generator<ApiRequest> {
  for (const c of collections) yield* folderRequests(c.root);
}

/** The distinct GET paths with their request names, in collection order. */
export function collectionGetEndpoints(collections: readonly ApiCollection[]): [string, string][] {
  const seen = new Set<string>();
  const out: [string, string][] = [];
  for (const r of allRequests(collections)) {
    if (r.method.toUpperCase() !== "GET" || seen.has(r.path)) continue;
    seen.add(r.path);
    out.push([r.name, r.path]);
  }
  return out;
}

/** Every `{{name}}` of the requests' paths, bodies and header values, sorted. */
export function collectionVariableNames(collections: readonly ApiCollection[]): string[] {
  const names = new Set<string>();
  for (const r of allRequests(collections)) {
    const texts = [r.path, r.body ?? "", ...r.headers.map((h) => h.value)];
    for (const t of texts) for (const n of referencedVariables(t)) names.add(n);
  }
  return [...names].sort();
}

/** Names that a header value template uses (installed automatically, never typed). */
export function headerTemplateNames(collections: readonly ApiCollection[]): Set<string> {
  const names = new Set<string>();
  for (const r of allRequests(collections))
    for (const h of r.headers) for (const n of referencedVariables(h.value)) names.add(n);
  return names;
}

/** The first header, depth first, whose value uses `{{name}}`. */
export function findHeaderTemplate(
  collections: readonly ApiCollection[],
  name: string,
): { header: string; template: string } | null {
  const needle = `{{${name}}}`;
  for (const r of allRequests(collections)) {
    const h = r.headers.find((x) => x.value.includes(needle));
    if (h) return { header: h.key, template: h.value };
  }
  return null;
}

function bodyValue(body: string, key: string): string | null {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return null;
  }
  const steps = key
    .replace(/^\$\.?/, "")
    .split(".")
    .filter((p) => p !== "");
  for (const step of steps) {
    if (Array.isArray(value)) {
      if (!/^\d+$/.test(step)) return null;
      value = value[Number(step)];
    } else if (typeof value === "object" && value !== null && Object.hasOwn(value, step)) {
      value = (value as Record<string, unknown>)[step];
    } else {
      return null;
    }
  }
  return typeof value === "string" || typeof value === "number" || typeof value === "boolean" ? String(value) : null;
}

function cookieValue(headers: ApiResponse["headers"], key: string): string | null {
  const needle = `${key}=`;
  for (const [name, value] of headers) {
    if (name.toLowerCase() !== "set-cookie") continue;
    let at = value.indexOf(needle);
    while (at >= 0) {
      if (at === 0 || /[;, ]/.test(value[at - 1]!)) {
        const rest = value.slice(at + needle.length);
        const end = rest.search(/[;, ]/);
        return end < 0 ? rest : rest.slice(0, end);
      }
      at = value.indexOf(needle, at + 1);
    }
  }
  return null;
}

/** The values the rules find in the response, under their trimmed target names. */
export function applyCaptureRules(
  rules: readonly CaptureRule[],
  response: Pick<ApiResponse, "body" | "headers">,
): { into: string; value: string }[] {
  const found: { into: string; value: string }[] = [];
  for (const rule of rules) {
    if (rule.into.trim() === "" || rule.key.trim() === "") continue;
    let value: string | null = null;
    if (rule.from === "body") value = bodyValue(response.body, rule.key);
    else if (rule.from === "header") {
      value = response.headers.find(([n]) => n.toLowerCase() === rule.key.toLowerCase())?.[1] ?? null;
    } else if (rule.from === "cookie") value = cookieValue(response.headers, rule.key);
    if (value !== null) found.push({ into: rule.into.trim(), value });
  }
  return found;
}
