// The variables a request names: their known values (stored and captured),
// which ones the controller's stored credential fills, and what is missing.
import { useCallback, useMemo } from "react";
import type { ApiSession } from "../../api";
import { inlinePlaceholders, isSecretVariableName, referencedVariables } from "../../lib/apiText";
import type { ApiCollection, KeyValue } from "../../stores/apiCollections";
import { apiVariablesStore, useApiVariables } from "../../stores/apiVariables";
import { collectionVariableNames, headerTemplateNames } from "../collections";
import { headersToSend, missingValueError } from "../requestText";

const EMPTY: Readonly<Record<string, string>> = Object.freeze({});

export interface RequestParts {
  path: string;
  body: string;
  headers: KeyValue[];
  hasBody: boolean;
}

/** The texts of a request that may name variables; a body the method does not send names none. */
const variableTexts = ({ path, body, headers, hasBody }: RequestParts) => [
  path,
  hasBody ? body : "",
  ...headersToSend(headers, hasBody).map((h) => h.value),
];

export function useRequestVariables(
  apiSessionId: string,
  session: ApiSession | undefined,
  collections: readonly ApiCollection[],
  request: RequestParts,
) {
  const stored = useApiVariables((s) => s.variables[apiSessionId]) ?? EMPTY;
  const captured = useApiVariables((s) => s.captured[apiSessionId]) ?? EMPTY;
  const known = useMemo(() => ({ ...stored, ...captured }), [stored, captured]);

  const loginScheme = session?.auth.scheme === "login_credentials";
  const username = session?.auth.scheme === "login_credentials" ? session.auth.username : "";
  const isStoredCredential = useCallback(
    (name: string) => loginScheme && (name === "username" || name === "password"),
    [loginScheme],
  );
  const { path, body, headers, hasBody } = request;
  const referenced = useMemo(() => {
    const names: string[] = [];
    for (const t of variableTexts({ path, body, headers, hasBody }))
      for (const n of referencedVariables(t)) if (!names.includes(n)) names.push(n);
    return names;
  }, [path, body, headers, hasBody]);
  const inline = useMemo(() => inlinePlaceholders(path), [path]);
  const capturedNames = new Set(Object.keys(captured));

  const setValue = (name: string, value: string) => {
    const state = apiVariablesStore.getState();
    if (Object.hasOwn(state.captured[apiSessionId] ?? {}, name)) state.setCapturedVariable(apiSessionId, name, value);
    else state.setVariable(apiSessionId, name, value);
  };

  /** The error that keeps the request from going, or null when every value it needs is there. */
  const missing = () => {
    const text = variableTexts(request).join("\n");
    const blank = referencedVariables(text).filter(
      (n) => !isStoredCredential(n) && (Object.hasOwn(known, n) ? known[n]! : "").trim() === "",
    );
    const inlineNames = inlinePlaceholders(text).filter((n) => !isStoredCredential(n));
    return missingValueError(blank, inlineNames);
  };

  /** The values as the store holds them now, not as this render saw them. */
  const knownNow = () => {
    const s = apiVariablesStore.getState();
    return { ...s.variables[apiSessionId], ...s.captured[apiSessionId] };
  };

  const candidateNames = useMemo(() => {
    const templated = headerTemplateNames(collections);
    const names = new Set([...collectionVariableNames(collections), ...referenced, ...Object.keys(known)]);
    return [...names].filter((n) => !isSecretVariableName(n) && !isStoredCredential(n) && !templated.has(n)).sort();
  }, [collections, referenced, known, isStoredCredential]);

  return {
    known,
    capturedNames,
    referenced,
    inline,
    loginScheme,
    username,
    isStoredCredential,
    setValue,
    missing,
    knownNow,
    candidateNames,
  };
}

export type RequestVariables = ReturnType<typeof useRequestVariables>;
