// What the slices of the page's store (appStore.ts) are made with: the
// store's own set and get, the one way to change the saved preferences, and
// a key removal that keeps a record's identity when the key is absent. Each
// slice names the part of the store it reads, so no slice imports the whole.
import type { StoreApi } from "zustand";
import * as prefs from "./preferences";
import type { Preferences } from "./preferences";
import type { KeyValueStore } from "./storage";

export interface PreferenceWriter {
  /** Applies a change to the preferences, saving and publishing only a changed record. */
  update(change: (p: Preferences) => Preferences): void;
  /** Sets one preference; the same value changes nothing. */
  set<K extends keyof Preferences>(key: K, value: Preferences[K]): void;
}

/** The store's set and get over the part `S` of its state that a slice reads and writes. */
export interface SliceContext<S> {
  set: StoreApi<S>["setState"];
  get: StoreApi<S>["getState"];
  prefs: PreferenceWriter;
}

/** The part of the store that holds the preferences. */
interface PreferencesHolder {
  preferences: Preferences;
}

export function preferenceWriter(
  storage: KeyValueStore | null,
  set: StoreApi<PreferencesHolder>["setState"],
  get: StoreApi<PreferencesHolder>["getState"],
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
