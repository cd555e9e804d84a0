// Builds the catalogue's collections from compact rows: one row per request,
// folders in tree order, ids from the collection's prefix and a running count.
import { isWriteMethod } from "../../lib/apiText";
import type { ApiCollection, ApiFolder, ApiRequest, CaptureRule, KeyValue } from "../../stores/apiCollections";

export interface RowExtra {
  /** An explicit stable id instead of the running one. */
  id?: string;
  body?: string | Record<string, unknown> | unknown[];
  headers?: KeyValue[];
  description?: string;
  capture?: CaptureRule[];
  /** For JSON-RPC calls, whose method does not tell whether they change state. */
  destructive?: boolean;
  /** Leaves out the collection's shared header templates (login requests). */
  noSharedHeaders?: boolean;
}

export type Row = readonly [name: string, method: string, path: string, extra?: RowExtra];

export interface FolderSpec {
  name: string;
  rows?: readonly Row[];
  folders?: readonly FolderSpec[];
}

export interface CollectionSpec {
  id: string;
  name: string;
  vendor: string;
  rootName: string;
  idPrefix: string;
  /** Headers every request carries unless its row says otherwise (the session's auth templates). */
  sharedHeaders?: (row: Row) => KeyValue[];
  folders: readonly FolderSpec[];
}

export const json = (value: unknown) => JSON.stringify(value, null, 2);

export function buildCollection(spec: CollectionSpec): ApiCollection {
  let count = 0;
  const request = ([name, method, path, extra = {}]: Row): ApiRequest => {
    count += 1;
    const shared = extra.noSharedHeaders ? [] : (spec.sharedHeaders?.([name, method, path, extra]) ?? []);
    const typed = typeof extra.body === "object" ? [{ key: "Content-Type", value: "application/json" }] : [];
    const headers = [...shared, ...typed, ...(extra.headers ?? [])];
    const body = extra.body === undefined ? null : typeof extra.body === "string" ? extra.body : json(extra.body);
    const r: ApiRequest = {
      id: extra.id ?? `${spec.idPrefix}-${count}`,
      name,
      method,
      path,
      headers,
      body,
      destructive: extra.destructive ?? isWriteMethod(method),
    };
    if (extra.description !== undefined) r.description = extra.description;
    if (extra.capture !== undefined) r.capture = extra.capture;
    return r;
  };
  let folders = 0;
  const folder = (f: FolderSpec): ApiFolder => {
    folders += 1;
    const id = `${spec.idPrefix}-f${folders}`;
    return { id, name: f.name, requests: (f.rows ?? []).map(request), folders: (f.folders ?? []).map(folder) };
  };
  return {
    id: spec.id,
    name: spec.name,
    vendor: spec.vendor,
    variables: [],
    root: { id: `${spec.idPrefix}-root`, name: spec.rootName, requests: [], folders: spec.folders.map(folder) },
  };
}
