// The page's local storage, reached only through these helpers: storage that
// is missing, blocked or full must never break the page, so every access
// swallows its failure and reports it as "nothing there" or "not written".

/** The part of the web platform's Storage that the page uses. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The web view's local storage, or null where it cannot be reached. */
export function pageStorage(): KeyValueStore | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    // Reading the property itself throws when storage is blocked.
    return null;
  }
}

export function readKey(key: string, storage: KeyValueStore | null = pageStorage()): string | null {
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** True when the value was written. */
export function writeKey(key: string, value: string, storage: KeyValueStore | null = pageStorage()): boolean {
  if (!storage) return false;
  try {
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string, storage: KeyValueStore | null = pageStorage()): void {
  if (!storage) return;
  try {
    storage.removeItem(key);
  } catch {
    // Nothing to undo: the key simply stays.
  }
}
