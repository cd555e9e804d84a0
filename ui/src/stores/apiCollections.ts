// The user's saved API request collections, per controller, kept in local
// storage as one JSON object. What is read back is repaired, never trusted:
// a hand-edited or damaged entry loses its broken parts, not the page.
import { createStore, useStore } from "zustand";
import { isWriteMethod, putOwn } from "../lib/apiText";
import { newId } from "./preferences";
import { pageStorage, readKey, writeKey, type KeyValueStore } from "./storage";

export const API_COLLECTIONS_KEY = "velmora.apiUserCollections";

export interface KeyValue {
  key: string;
  value: string;
}

export interface CaptureRule {
  from: "body" | "header" | "cookie";
  key: string;
  into: string;
}

export interface ApiRequest {
  id: string;
  name: string;
  method: string;
  path: string;
  headers: KeyValue[];
  body: string | null;
  destructive: boolean;
  description?: string;
  capture?: CaptureRule[];
}

export interface ApiFolder {
  id: string;
  name: string;
  requests: ApiRequest[];
  folders: ApiFolder[];
}

export interface ApiCollection {
  id: string;
  name: string;
  variables: KeyValue[];
  root: ApiFolder;
  vendor?: string;
}

export type CollectionsByController = Record<string, ApiCollection[]>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const textOr = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);

function readPairs(v: unknown): KeyValue[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((p) =>
    isObject(p) && typeof p.key === "string" && typeof p.value === "string" ? [{ key: p.key, value: p.value }] : [],
  );
}

function readRequest(v: unknown): ApiRequest | null {
  if (!isObject(v) || typeof v.id !== "string") return null;
  const method = textOr(v.method, "GET");
  const request: ApiRequest = {
    id: v.id,
    name: textOr(v.name, "Request"),
    method,
    path: textOr(v.path, "/"),
    headers: readPairs(v.headers),
    body: typeof v.body === "string" ? v.body : null,
    destructive: typeof v.destructive === "boolean" ? v.destructive : isWriteMethod(method),
  };
  if (typeof v.description === "string") request.description = v.description;
  return request;
}

// Folders nest no deeper than an import makes them; deeper ones are dropped.
const MAX_FOLDER_DEPTH = 32;

function readFolder(v: unknown, depth: number): ApiFolder | null {
  if (!isObject(v) || typeof v.id !== "string" || depth > MAX_FOLDER_DEPTH) return null;
  const requests = Array.isArray(v.requests) ? v.requests.map(readRequest).filter((r) => r !== null) : [];
  const folders = Array.isArray(v.folders)
    ? v.folders.map((f) => readFolder(f, depth + 1)).filter((f) => f !== null)
    : [];
  return { id: v.id, name: textOr(v.name, "Folder"), requests, folders };
}

function readCollection(v: unknown): ApiCollection | null {
  if (!isObject(v) || typeof v.id !== "string") return null;
  const root = readFolder(v.root, 0);
  if (!root) return null;
  const collection: ApiCollection = {
    id: v.id,
    name: textOr(v.name, "Collection"),
    variables: readPairs(v.variables),
    root,
  };
  if (typeof v.vendor === "string") collection.vendor = v.vendor;
  return collection;
}

/** The stored map, repaired; anything unreadable reads as less, never as an error. */
export function parseApiCollections(text: string | null): CollectionsByController {
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (!isObject(value)) return {};
  const out: CollectionsByController = {};
  for (const [controller, list] of Object.entries(value)) {
    if (!Array.isArray(list)) continue;
    const collections = list.map(readCollection).filter((c) => c !== null);
    if (collections.length > 0) putOwn(out, controller, collections);
  }
  return out;
}

/** Every request of a folder and its subfolders. */
export function countRequests(folder: ApiFolder): number {
  return folder.requests.length + folder.folders.reduce((n, f) => n + countRequests(f), 0);
}

function withoutRequest(folder: ApiFolder, requestId: string): ApiFolder {
  return {
    ...folder,
    requests: folder.requests.filter((r) => r.id !== requestId),
    folders: folder.folders.map((f) => withoutRequest(f, requestId)),
  };
}

export interface ApiCollectionsState {
  byController: CollectionsByController;
  createCollection(controllerId: string, name: string): string;
  deleteCollection(controllerId: string, collectionId: string): void;
  addCollection(controllerId: string, collection: ApiCollection): void;
  replaceCollection(controllerId: string, collectionId: string, collection: ApiCollection): void;
  saveRequest(controllerId: string, collectionId: string, request: Omit<ApiRequest, "id">): void;
  deleteRequest(controllerId: string, collectionId: string, requestId: string): void;
}

export function createApiCollectionsStore(storage: KeyValueStore | null = pageStorage()) {
  return createStore<ApiCollectionsState>((set, get) => {
    const commit = (byController: CollectionsByController) => {
      set({ byController });
      writeKey(API_COLLECTIONS_KEY, JSON.stringify(byController), storage);
    };
    const change = (controllerId: string, edit: (list: ApiCollection[]) => ApiCollection[]) => {
      const map = { ...get().byController };
      const list = edit(map[controllerId] ?? []);
      if (list.length > 0) putOwn(map, controllerId, list);
      else delete map[controllerId];
      commit(map);
    };
    return {
      byController: parseApiCollections(readKey(API_COLLECTIONS_KEY, storage)),
      createCollection: (controllerId, name) => {
        const title = name.trim() || "New collection";
        const id = newId();
        change(controllerId, (list) => [
          ...list,
          { id, name: title, variables: [], root: { id: newId(), name: title, requests: [], folders: [] } },
        ]);
        return id;
      },
      deleteCollection: (controllerId, collectionId) =>
        change(controllerId, (list) => list.filter((c) => c.id !== collectionId)),
      addCollection: (controllerId, collection) => change(controllerId, (list) => [...list, collection]),
      replaceCollection: (controllerId, collectionId, collection) =>
        change(controllerId, (list) => list.map((c) => (c.id === collectionId ? collection : c))),
      saveRequest: (controllerId, collectionId, request) =>
        change(controllerId, (list) =>
          list.map((c) =>
            c.id !== collectionId
              ? c
              : { ...c, root: { ...c.root, requests: [...c.root.requests, { ...request, id: newId() }] } },
          ),
        ),
      deleteRequest: (controllerId, collectionId, requestId) =>
        change(controllerId, (list) =>
          list.map((c) => (c.id !== collectionId ? c : { ...c, root: withoutRequest(c.root, requestId) })),
        ),
    };
  });
}

export const apiCollectionsStore = createApiCollectionsStore();

export function useApiCollections<T>(select: (s: ApiCollectionsState) => T): T {
  return useStore(apiCollectionsStore, select);
}
