// What the slices of the page's store (appStore.ts) are made with: the
// store's own set and get, the one way to change the saved preferences, and
// a key removal that keeps a record's identity when the key is absent.
import type { StoreApi } from "zustand";
import type { AppStore } from "./appStore";
import * as prefs from "./preferences";
import type { Preferences } from "./preferences";
import type { KeyValueStore } from "./storage";

export interface PreferenceWriter {
  /** Applies a change to the preferences, saving and publishing only a changed record. */
  update(change: (p: Preferences) => Preferences): void;
  /** Sets one preference; the same value changes nothing. */
  set<K extends keyof Preferences>(key: K, value: Preferences[K]): void;
}

export interface SliceContext {
  set: StoreApi<AppStore>["setState"];
  get: StoreApi<AppStore>["getState"];
  prefs: PreferenceWriter;
}

export function preferenceWriter(
  storage: KeyValueStore | null,
  set: StoreApi<AppStore>["setState"],
  get: StoreApi<AppStore>["getState"],
): PreferenceWriter {
  const update = (change: (p: Preferences) => Preferences) => {
    const current = get().preferences;
    const next = change(current);
    if (next === current) return;
    prefs.savePreferences(next, storage);
    set({ preferences: next });
  };
  return {
    update,
    set: (key, value) => update((p) => (p[key] === value ? p : { ...p, [key]: value })),
  };
}

export function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}
