// Per-controller request variables. Plain values persist in local storage;
// secret names and values captured from responses stay in memory only.
import { createStore, useStore } from "zustand";
import { isSecretVariableName, putOwn } from "../lib/apiText";
import { pageStorage, readKey, writeKey, type KeyValueStore } from "./storage";

export const API_VARIABLES_KEY = "velmora.apiVariables";

type VariableMap = Record<string, Record<string, string>>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The stored map without non-text values and secret names; `dropped` tells whether anything went. */
export function parseApiVariables(text: string | null): { variables: VariableMap; dropped: boolean } {
  if (text === null) return { variables: {}, dropped: false };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { variables: {}, dropped: false };
  }
  if (!isObject(value)) return { variables: {}, dropped: false };
  const variables: VariableMap = {};
  let dropped = false;
  for (const [controller, entry] of Object.entries(value)) {
    if (!isObject(entry)) {
      dropped = true;
      continue;
    }
    const kept: Record<string, string> = {};
    for (const [name, v] of Object.entries(entry)) {
      if (typeof v === "string" && !isSecretVariableName(name)) putOwn(kept, name, v);
      else dropped = true;
    }
    putOwn(variables, controller, kept);
  }
  return { variables, dropped };
}

export interface ApiVariablesState {
  variables: VariableMap;
  captured: VariableMap;
  setVariable(controllerId: string, name: string, value: string): void;
  setCapturedVariable(controllerId: string, name: string, value: string): void;
}

export function createApiVariablesStore(storage: KeyValueStore | null = pageStorage()) {
  const loaded = parseApiVariables(readKey(API_VARIABLES_KEY, storage));
  if (loaded.dropped) writeKey(API_VARIABLES_KEY, JSON.stringify(loaded.variables), storage);
  return createStore<ApiVariablesState>((set, get) => {
    const capture = (controllerId: string, name: string, value: string) => {
      const captured = get().captured;
      set({ captured: { ...captured, [controllerId]: { ...captured[controllerId], [name]: value } } });
    };
    return {
      variables: loaded.variables,
      captured: {},
      setVariable: (controllerId, name, value) => {
        if (isSecretVariableName(name)) return capture(controllerId, name, value);
        const variables = { ...get().variables, [controllerId]: { ...get().variables[controllerId], [name]: value } };
        set({ variables });
        writeKey(API_VARIABLES_KEY, JSON.stringify(variables), storage);
      },
      setCapturedVariable: capture,
    };
  });
}

/** A controller's known values: its stored variables overlaid by the captured ones. */
export function knownValues(state: Pick<ApiVariablesState, "variables" | "captured">, controllerId: string) {
  return { ...state.variables[controllerId], ...state.captured[controllerId] };
}

export const apiVariablesStore = createApiVariablesStore();

export function useApiVariables<T>(select: (s: ApiVariablesState) => T): T {
  return useStore(apiVariablesStore, select);
}
