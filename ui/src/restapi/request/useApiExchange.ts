// Sending one request: the check for missing values, the confirmation of a
// write, the certificate trust a self-signed controller needs, the captures
// a response feeds, and the response or session history shown after it.
import { useCallback, useRef, useState } from "react";
import { commandClient, type ApiResponse } from "../../api";
import { isSecretVariableName, isWriteMethod, substituteVariables } from "../../lib/apiText";
import { rejectionText } from "../../lib/errorText";
import { toastInfo } from "../../lib/toast";
import type { ApiCollection, CaptureRule, KeyValue } from "../../stores/apiCollections";
import { apiVariablesStore } from "../../stores/apiVariables";
import { applyCaptureRules, findHeaderTemplate } from "../collections";
import { headersToSend } from "../requestText";
import type { RequestVariables } from "./useRequestVariables";

const CERT_ERROR = /transport error|error sending request|certificate/i;
const COPIED_MS = 1500;

export interface ShownResponse {
  response: ApiResponse;
  ms: number;
}

export interface RequestDraft {
  method: string;
  path: string;
  headers: KeyValue[];
  body: string;
  capture: CaptureRule[];
  hasBody: boolean;
}

export function useApiExchange(
  apiSessionId: string,
  collections: readonly ApiCollection[],
  request: RequestDraft,
  variables: RequestVariables,
) {
  const [shown, setShown] = useState<ShownResponse | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [certFingerprint, setCertFingerprint] = useState<string | null>(null);
  const [trusting, setTrusting] = useState(false);
  const [confirmWrite, setConfirmWrite] = useState(false);
  const [history, setHistory] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const sendingRef = useRef(false);
  const { method, path, headers, body, capture, hasBody } = request;

  // The first captured value a header template uses becomes the session's auth header.
  const installAuth = async (names: string[]) => {
    const values = variables.knownNow();
    for (const name of names) {
      const template = findHeaderTemplate(collections, name);
      if (!template) continue;
      await commandClient
        .apiSetSessionAuth(apiSessionId, template.header, substituteVariables(template.template, values))
        .catch(() => undefined);
      return;
    }
  };

  const doSend = async () => {
    if (sendingRef.current) return;
    sendingRef.current = true;
    setError(null);
    setCopied(false);
    setSending(true);
    const started = performance.now();
    const values = variables.knownNow();
    const pathValues: Record<string, string> = Object.fromEntries(
      Object.entries(values).filter(([n]) => !isSecretVariableName(n)),
    );
    if (variables.loginScheme) pathValues.username = variables.username;
    const sentHeaders: [string, string][] = headersToSend(headers, hasBody).map((h) => [
      h.key,
      substituteVariables(h.value, values),
    ]);
    const sentBody = !hasBody || body.trim() === "" ? null : substituteVariables(body, values);
    try {
      const response = await commandClient.apiSendRequest(
        apiSessionId,
        method,
        substituteVariables(path, pathValues),
        sentHeaders,
        sentBody,
      );
      setShown({ response, ms: Math.round(performance.now() - started) });
      setHistory(null);
      const found = applyCaptureRules(capture, response);
      if (found.length > 0) {
        const state = apiVariablesStore.getState();
        for (const f of found) state.setCapturedVariable(apiSessionId, f.into, f.value);
        toastInfo(`Captured ${found.map((f) => `{{${f.into}}}`).join(", ")}`);
        await installAuth(found.map((f) => f.into));
      }
    } catch (e) {
      const text = rejectionText(e);
      let fingerprint: string | null = null;
      if (CERT_ERROR.test(text)) fingerprint = await commandClient.apiPendingCert(apiSessionId).catch(() => null);
      setShown(null);
      if (fingerprint) setCertFingerprint(fingerprint);
      else setError(text);
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  /** Sends unless a value is missing; a write asks first. */
  const send = () => {
    if (sendingRef.current) return;
    const m = variables.missing();
    if (m) {
      setError(m);
      return;
    }
    if (isWriteMethod(method)) setConfirmWrite(true);
    else void doSend();
  };

  const confirmSend = () => {
    setConfirmWrite(false);
    void doSend();
  };

  const trust = async () => {
    if (!certFingerprint) return;
    setTrusting(true);
    try {
      await commandClient.apiTrustCert(apiSessionId, certFingerprint);
      setCertFingerprint(null);
      setTrusting(false);
      void doSend();
    } catch (e) {
      setError(rejectionText(e));
      setCertFingerprint(null);
      setTrusting(false);
    }
  };

  const toggleHistory = async () => {
    if (history !== null) return setHistory(null);
    try {
      setHistory(await commandClient.apiSessionHistory(apiSessionId));
    } catch {
      setHistory("(couldn't load session history)");
    }
  };

  const markCopied = () => {
    setCopied(true);
    setTimeout(() => setCopied(false), COPIED_MS);
  };

  /** Forgets the last outcome: a newly loaded request starts with an empty response. */
  const reset = useCallback(() => {
    setError(null);
    setShown(null);
    setCopied(false);
    setHistory(null);
  }, []);

  return {
    shown,
    error,
    sending,
    history,
    copied,
    markCopied,
    send,
    reset,
    toggleHistory,
    write: { open: confirmWrite, confirm: confirmSend, cancel: () => setConfirmWrite(false) },
    cert: {
      fingerprint: certFingerprint,
      trusting,
      trust: () => void trust(),
      cancel: () => setCertFingerprint(null),
    },
  };
}

export type ApiExchange = ReturnType<typeof useApiExchange>;
