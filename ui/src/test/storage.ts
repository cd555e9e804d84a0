import type { KeyValueStore } from "../stores/storage";

/** Local storage in memory; `failWrites` makes every write throw as a full store does. */
export function memoryStorage(
  initial: Record<string, string> = {},
  options: { failWrites?: boolean } = {},
): KeyValueStore & { entries: Map<string, string> } {
  const entries = new Map(Object.entries(initial));
  return {
    entries,
    getItem: (key) => entries.get(key) ?? null,
    setItem: (key, value) => {
      if (options.failWrites) throw new Error("QuotaExceededError");
      entries.set(key, value);
    },
    removeItem: (key) => void entries.delete(key),
  };
}
