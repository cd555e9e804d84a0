// The request builder of one controller: method, path, headers, body and
// variables; the send with its write confirmation and certificate trust; the
// response, and the session history the agent reads.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { commandClient, type ApiResponse, type ApiSession } from "../api";
import { Button } from "../components/ui/button";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuSub,
  ContextMenuSubContent,
  ContextMenuSubTrigger,
  ContextMenuTrigger,
} from "../components/ui/context-menu";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import {
  inlinePlaceholders,
  isSecretVariableName,
  isWriteMethod,
  referencedVariables,
  substituteVariables,
} from "../lib/apiText";
import { rejectionText } from "../lib/errorText";
import { cn } from "../lib/cn";
import { toastInfo } from "../lib/toast";
import { useApiCollections, type ApiCollection, type CaptureRule, type KeyValue } from "../stores/apiCollections";
import { apiVariablesStore, useApiVariables } from "../stores/apiVariables";
import { useAppStore } from "../stores/appStore";
import { terminalFontStack } from "../stores/preferences";
import { builtinCollectionFor } from "./catalogue";
import {
  applyCaptureRules,
  collectionGetEndpoints,
  collectionVariableNames,
  findHeaderTemplate,
  headerTemplateNames,
} from "./collections";
import { methodColor, SaveRequestPopover } from "./CollectionViews";
import { apiBaseDisplay } from "./controllerForm";
import { JsonBody, responseBodyText } from "./JsonBody";
import { API_VARIABLE_HINTS, authHint, certificateText, headersToSend, missingValueError } from "./requestText";
import { useApiSessions } from "./hooks";

const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"] as const;
const NO_BODY = new Set(["GET", "HEAD"]);
const EMPTY: Readonly<Record<string, string>> = Object.freeze({});

function statusColor(status: number): string {
  if (status >= 200 && status < 300) return "text-green-600 dark:text-green-400";
  if (status >= 300 && status < 400) return "text-blue-600 dark:text-blue-400";
  if (status >= 400 && status < 500) return "text-amber-600 dark:text-amber-400";
  return "text-red-600 dark:text-red-400";
}

const CERT_ERROR = /transport error|error sending request|certificate/i;

export function CertificateTrustDialog({
  fingerprint,
  host,
  busy,
  onTrust,
  onCancel,
}: {
  fingerprint: string | null;
  host: string;
  busy: boolean;
  onTrust(): void;
  onCancel(): void;
}) {
  return (
    <Dialog open={fingerprint !== null} onOpenChange={(o) => !o && !busy && onCancel()}>
      <DialogContent data-testid="api-cert-dialog" role="alertdialog" hideClose>
        <DialogHeader>
          <DialogTitle>Untrusted certificate</DialogTitle>
          <DialogDescription>
            {host || "This controller"} presented a certificate your system doesn&apos;t trust — typically a self-signed
            controller cert.
          </DialogDescription>
        </DialogHeader>
        <div className="rounded-md border bg-muted px-3 py-2">
          <p className="text-xs font-medium">SHA-256 fingerprint</p>
          <p className="break-all font-mono text-xs" data-testid="api-cert-fingerprint">
            {fingerprint ? certificateText(fingerprint) : ""}
          </p>
        </div>
        <p className="text-xs text-muted-foreground">
          Verify this fingerprint out-of-band (from the controller itself) before trusting it. Trusting pins this exact
          certificate for this controller; if it ever changes, you&apos;ll be asked again.
        </p>
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
          <Button disabled={busy} onClick={onTrust}>
            {busy ? "Trusting…" : "Trust & connect"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

interface Shown {
  response: ApiResponse;
  ms: number;
}

export function ApiRequestTab({
  apiSessionId,
  tabId,
  active,
}: {
  apiSessionId: string;
  tabId: string;
  active: boolean;
}) {
  const sessions = useApiSessions();
  const session: ApiSession | undefined = sessions.data?.find((s) => s.id === apiSessionId);
  const saved = useApiCollections((s) => s.byController[apiSessionId]);
  const builtin = session ? builtinCollectionFor(session.vendor, session.kind) : null;
  const collections = useMemo<ApiCollection[]>(
    () => [...(builtin ? [builtin] : []), ...(saved ?? [])],
    [builtin, saved],
  );
  const stored = useApiVariables((s) => s.variables[apiSessionId]) ?? EMPTY;
  const captured = useApiVariables((s) => s.captured[apiSessionId]) ?? EMPTY;
  const known = useMemo(() => ({ ...stored, ...captured }), [stored, captured]);
  const pending = useAppStore((s) => s.pendingApiLoad[tabId]);
  const consumeApiLoad = useAppStore((s) => s.consumeApiLoad);
  const preferences = useAppStore((s) => s.preferences);

  const [method, setMethod] = useState("GET");
  const [path, setPath] = useState("");
  const [headers, setHeaders] = useState<KeyValue[]>([]);
  const [body, setBody] = useState("");
  const [capture, setCapture] = useState<CaptureRule[]>([]);
  const [shown, setShown] = useState<Shown | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [certFingerprint, setCertFingerprint] = useState<string | null>(null);
  const [trusting, setTrusting] = useState(false);
  const [view, setView] = useState<"body" | "headers">("body");
  const [history, setHistory] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [historyCopied, setHistoryCopied] = useState(false);
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const [confirmWrite, setConfirmWrite] = useState(false);
  const [selection, setSelection] = useState("");
  const pathInput = useRef<HTMLInputElement>(null);
  const sendingRef = useRef(false);

  const endpoints = useMemo(() => collectionGetEndpoints(collections), [collections]);
  const endpointsKey = JSON.stringify(endpoints);
  useEffect(() => {
    return () => void commandClient.closeApiSession(apiSessionId).catch(() => undefined);
  }, [apiSessionId]);
  useEffect(() => {
    void commandClient.registerApiSession(apiSessionId, JSON.parse(endpointsKey)).catch(() => undefined);
  }, [apiSessionId, endpointsKey]);

  useEffect(() => {
    if (!pending) return;
    setMethod(pending.method);
    setPath(pending.path);
    setHeaders(pending.headers.map((h) => ({ ...h })));
    setBody(pending.body ?? "");
    setCapture(pending.capture ?? []);
    setError(null);
    setShown(null);
    setCopied(false);
    setHistory(null);
    consumeApiLoad(tabId);
    requestAnimationFrame(() => pathInput.current?.focus());
  }, [pending, tabId, consumeApiLoad]);

  useEffect(() => {
    if (active) requestAnimationFrame(() => pathInput.current?.focus());
  }, [active]);

  const loginScheme = session?.auth.scheme === "login_credentials";
  const username = session?.auth.scheme === "login_credentials" ? session.auth.username : "";
  const isStoredCredential = useCallback(
    (name: string) => loginScheme && (name === "username" || name === "password"),
    [loginScheme],
  );
  const hasBody = !NO_BODY.has(method);
  const referenced = useMemo(() => {
    // A body the method does not send names no variable the request needs.
    const texts = [path, hasBody ? body : "", ...headersToSend(headers, hasBody).map((h) => h.value)];
    const names: string[] = [];
    for (const t of texts) for (const n of referencedVariables(t)) if (!names.includes(n)) names.push(n);
    return names;
  }, [path, body, headers, hasBody]);
  const inline = useMemo(() => inlinePlaceholders(path), [path]);
  const capturedNames = new Set(Object.keys(captured));
  const base = session ? apiBaseDisplay(session) : "";

  const setValue = (name: string, value: string) => {
    const state = apiVariablesStore.getState();
    if (Object.hasOwn(state.captured[apiSessionId] ?? {}, name)) state.setCapturedVariable(apiSessionId, name, value);
    else state.setVariable(apiSessionId, name, value);
  };

  const missing = () => {
    const text = [path, hasBody ? body : "", ...headersToSend(headers, hasBody).map((h) => h.value)].join("\n");
    const blank = referencedVariables(text).filter(
      (n) => !isStoredCredential(n) && (Object.hasOwn(known, n) ? known[n]! : "").trim() === "",
    );
    const inlineNames = inlinePlaceholders(text).filter((n) => !isStoredCredential(n));
    return missingValueError(blank, inlineNames);
  };

  const installAuth = async (names: string[]) => {
    const values = knownNow();
    for (const name of names) {
      const template = findHeaderTemplate(collections, name);
      if (!template) continue;
      await commandClient
        .apiSetSessionAuth(apiSessionId, template.header, substituteVariables(template.template, values))
        .catch(() => undefined);
      return;
    }
  };
  const knownNow = () => {
    const s = apiVariablesStore.getState();
    return { ...s.variables[apiSessionId], ...s.captured[apiSessionId] };
  };

  const doSend = async () => {
    if (sendingRef.current) return;
    sendingRef.current = true;
    setError(null);
    setCopied(false);
    setSending(true);
    const started = performance.now();
    const values = knownNow();
    const pathValues: Record<string, string> = Object.fromEntries(
      Object.entries(values).filter(([n]) => !isSecretVariableName(n)),
    );
    if (loginScheme) pathValues.username = username;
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

  const send = () => {
    if (sendingRef.current) return;
    const m = missing();
    if (m) {
      setError(m);
      return;
    }
    if (isWriteMethod(method)) setConfirmWrite(true);
    else void doSend();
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

  const openHistory = async () => {
    if (history !== null) return setHistory(null);
    setHistoryCopied(false);
    try {
      setHistory(await commandClient.apiSessionHistory(apiSessionId));
    } catch {
      setHistory("(couldn't load session history)");
    }
  };

  const bodyText = shown ? responseBodyText(shown.response.body) : "";
  const copyResponse = () => {
    if (!shown) return;
    const text = view === "body" ? bodyText : shown.response.headers.map(([n, v]) => `${n}: ${v}`).join("\n");
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1500);
      },
      () => undefined,
    );
  };

  const candidateNames = useMemo(() => {
    const templated = headerTemplateNames(collections);
    const names = new Set([...collectionVariableNames(collections), ...referenced, ...Object.keys(known)]);
    return [...names].filter((n) => !isSecretVariableName(n) && !isStoredCredential(n) && !templated.has(n)).sort();
  }, [collections, referenced, known, isStoredCredential]);

  const setSelectionAs = (name: string) => {
    setValue(name, selection);
    const cut = selection.length > 40 ? `${selection.slice(0, 40)}…` : selection;
    toastInfo(`Set {{${name}}} = ${cut}`);
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 overflow-y-auto p-4" data-testid="api-request-tab">
      {/* The path keeps its room: the base narrows first, then Save and Send go to a line of their own. */}
      <div className="flex flex-wrap items-center gap-2" data-testid="api-request-line">
        <select
          aria-label="Method"
          className={cn(
            "h-9 shrink-0 rounded-md border bg-background px-2 font-mono text-sm font-semibold",
            methodColor(method),
          )}
          value={method}
          onChange={(e) => setMethod(e.target.value)}
        >
          {METHODS.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
        <div className="flex min-w-[min(100%,22rem)] flex-1 items-center gap-2">
          <span
            className="min-w-0 max-w-[45%] truncate font-mono text-xs text-muted-foreground"
            title={`Requests go to ${base}/ + your path (host is fixed to the controller)`}
            data-testid="api-base"
          >
            {base}
          </span>
          <Input
            ref={pathInput}
            aria-label="Path"
            className="h-9 min-w-[14rem] flex-1 font-mono text-sm"
            placeholder={session?.kind === "site_manager" ? "/v1/sites" : "sites  (relative to the base above)"}
            value={path}
            onChange={(e) => setPath(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") send();
            }}
          />
        </div>
        <div className="ml-auto flex shrink-0 items-center gap-2">
          <SaveRequestPopover
            controllerId={apiSessionId}
            request={{ method, path, headers, body: hasBody && body.trim() !== "" ? body : null }}
          />
          <Button size="sm" disabled={sending} onClick={send} data-testid="api-send">
            {sending ? "Sending..." : "Send"}
          </Button>
        </div>
      </div>

      {referenced.length > 0 || inline.length > 0 ? (
        <div className="flex flex-col gap-1.5 rounded-md border p-2" data-testid="api-variables-bar">
          {referenced.map((name) => {
            const hint = API_VARIABLE_HINTS[name];
            const secret = isSecretVariableName(name);
            const isCaptured = capturedNames.has(name);
            return (
              <div key={name} className="flex items-center gap-2 text-xs">
                <span className="w-36 shrink-0 truncate font-mono">{`{{${name}}}`}</span>
                {isStoredCredential(name) ? (
                  <>
                    <span className="flex-1 rounded border border-dashed px-2 py-1 font-mono text-muted-foreground">
                      {name === "username" ? username : "••••••••"}
                    </span>
                    <span
                      className="rounded bg-muted px-1.5 py-0.5 text-[10px]"
                      title="Filled from this controller's stored credential when the request is sent — the value never leaves the backend"
                    >
                      from stored credential
                    </span>
                  </>
                ) : (
                  <>
                    <Input
                      aria-label={`Variable ${name}`}
                      className="h-7 flex-1 font-mono text-xs"
                      type={secret && !revealed.has(name) ? "password" : "text"}
                      placeholder={hint ?? "value"}
                      value={Object.hasOwn(known, name) ? known[name] : ""}
                      onChange={(e) => setValue(name, e.target.value)}
                    />
                    {secret ? (
                      <button
                        type="button"
                        className="text-[11px] text-primary"
                        onClick={() =>
                          setRevealed((r) => {
                            const next = new Set(r);
                            if (next.has(name)) next.delete(name);
                            else next.add(name);
                            return next;
                          })
                        }
                      >
                        {revealed.has(name) ? "Hide" : "Show"}
                      </button>
                    ) : null}
                    {secret || isCaptured ? (
                      <span
                        className="rounded bg-muted px-1.5 py-0.5 text-[10px]"
                        title={
                          secret
                            ? "A credential — held in memory for this session only, never saved to disk"
                            : "Captured this session from a response — held in memory, not saved to disk"
                        }
                      >
                        session
                      </span>
                    ) : null}
                    {hint ? <span className="text-[11px] text-muted-foreground">from {hint}</span> : null}
                  </>
                )}
              </div>
            );
          })}
          {inline.length > 0 ? (
            <p className="text-[11px] text-muted-foreground">
              Fill inline in the path: {inline.map((n) => `{${n}} — ${API_VARIABLE_HINTS[n] ?? "an id"}`).join("  ·  ")}
            </p>
          ) : null}
          {referenced.length > 0 ? (
            <p className="text-[11px] text-muted-foreground">
              Tip: send a listing (e.g. List hosts), then highlight an id in the response and right-click → Set
              selection as variable.
            </p>
          ) : null}
        </div>
      ) : null}

      <div className="flex flex-col gap-1.5">
        <div className="flex items-center gap-2 text-xs font-medium">
          Headers
          <button
            type="button"
            className="text-primary hover:underline"
            onClick={() => setHeaders((h) => [...h, { key: "", value: "" }])}
          >
            + Add
          </button>
        </div>
        {headers.length === 0 ? (
          <p data-testid="api-auth-hint" className="text-[11px] text-muted-foreground">
            {authHint(session?.auth)}
          </p>
        ) : (
          headers.map((h, i) => (
            <div key={i} className="flex items-center gap-2">
              <Input
                aria-label="Header"
                placeholder="Header"
                className="h-7 w-48 font-mono text-xs"
                value={h.key}
                onChange={(e) => setHeaders((all) => all.map((x, j) => (j === i ? { ...x, key: e.target.value } : x)))}
              />
              <Input
                aria-label="Value"
                placeholder="Value"
                className="h-7 flex-1 font-mono text-xs"
                value={h.value}
                onChange={(e) =>
                  setHeaders((all) => all.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))
                }
              />
              <button
                type="button"
                aria-label="Remove header"
                className="text-muted-foreground hover:text-red-600"
                onClick={() => setHeaders((all) => all.filter((_, j) => j !== i))}
              >
                ×
              </button>
            </div>
          ))
        )}
      </div>

      {hasBody ? (
        <label className="flex flex-col gap-1.5 text-xs font-medium">
          Body
          <textarea
            aria-label="Body"
            className="h-28 rounded-md border bg-background p-2 font-mono text-xs"
            placeholder='{ "key": "value" }'
            value={body}
            onChange={(e) => setBody(e.target.value)}
          />
        </label>
      ) : null}

      <div className="flex items-center gap-3 text-xs">
        {shown && history === null ? (
          <>
            <span className={cn("font-semibold", statusColor(shown.response.status))} data-testid="api-status">
              Status: {shown.response.status}
            </span>
            <span>Time: {shown.ms} ms</span>
            <span>Size: {new TextEncoder().encode(shown.response.body).length} B</span>
            {shown.response.truncated ? <span className="text-amber-600">truncated (8 MiB cap)</span> : null}
            <span className="flex overflow-hidden rounded-md border">
              <button
                type="button"
                className={cn("px-2 py-0.5", view === "body" && "bg-accent")}
                onClick={() => setView("body")}
              >
                Body
              </button>
              <button
                type="button"
                className={cn("px-2 py-0.5", view === "headers" && "bg-accent")}
                onClick={() => setView("headers")}
              >
                Headers{shown.response.headers.length > 0 ? ` (${shown.response.headers.length})` : ""}
              </button>
            </span>
            <button type="button" className="text-primary hover:underline" onClick={copyResponse}>
              {copied ? "Copied" : view === "body" ? "Copy response body" : "Copy response headers"}
            </button>
          </>
        ) : null}
        <button type="button" className="ml-auto text-primary hover:underline" onClick={() => void openHistory()}>
          {history !== null ? "← Back to response" : "Session history"}
        </button>
      </div>

      <div className="min-h-40 flex-1 rounded-md border bg-muted/30" data-testid="api-response">
        {history !== null ? (
          <div className="flex h-full flex-col gap-2 p-2">
            <div className="flex items-center gap-2 text-[11px] text-muted-foreground">
              the full request/response log the agent reads
              <button
                type="button"
                className="text-primary hover:underline"
                aria-label="Copy session history"
                onClick={() =>
                  navigator.clipboard.writeText(history).then(
                    () => {
                      setHistoryCopied(true);
                      setTimeout(() => setHistoryCopied(false), 1500);
                    },
                    () => undefined,
                  )
                }
              >
                {historyCopied ? "Copied" : "Copy"}
              </button>
            </div>
            <pre className="whitespace-pre-wrap break-all font-mono text-xs" data-testid="api-history">
              {history === "" ? "(no history yet — send a request, or ask the agent to investigate)" : history}
            </pre>
          </div>
        ) : error !== null ? (
          <div
            role="alert"
            data-testid="api-error"
            className="m-2 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-xs text-red-600 dark:text-red-300"
          >
            {error}
          </div>
        ) : shown ? (
          view === "headers" ? (
            <pre className="p-2 font-mono text-xs" data-testid="api-response-headers">
              {shown.response.headers.length === 0
                ? "(no response headers)"
                : shown.response.headers.map(([n, v]) => `${n}: ${v}`).join("\n")}
            </pre>
          ) : (
            <ContextMenu onOpenChange={(o) => o && setSelection((window.getSelection()?.toString() ?? "").trim())}>
              <ContextMenuTrigger asChild>
                <div
                  className="overflow-auto p-2"
                  style={{
                    fontSize: preferences.terminalFontSize ?? 13,
                    fontFamily: terminalFontStack(preferences.terminalFontFamily),
                  }}
                  data-testid="api-response-body"
                >
                  <JsonBody body={shown.response.body} />
                </div>
              </ContextMenuTrigger>
              <ContextMenuContent>
                {selection === "" ? (
                  <ContextMenuItem disabled>Highlight a value first, then right-click</ContextMenuItem>
                ) : (
                  <>
                    <ContextMenuItem
                      onSelect={() => void navigator.clipboard.writeText(selection).catch(() => undefined)}
                    >
                      Copy selection
                    </ContextMenuItem>
                    <ContextMenuSeparator />
                    <ContextMenuSub>
                      <ContextMenuSubTrigger>Set selection as variable</ContextMenuSubTrigger>
                      <ContextMenuSubContent>
                        {candidateNames.map((n) => (
                          <ContextMenuItem key={n} onSelect={() => setSelectionAs(n)}>
                            {`{{${n}}}`}
                          </ContextMenuItem>
                        ))}
                      </ContextMenuSubContent>
                    </ContextMenuSub>
                  </>
                )}
              </ContextMenuContent>
            </ContextMenu>
          )
        ) : (
          <div className="p-4 text-xs text-muted-foreground">
            <p>Pick an endpoint under this controller in the sidebar, or enter a path.</p>
            <p>The AI agent can investigate this controller read-only from the chat panel.</p>
          </div>
        )}
      </div>

      <Dialog
        open={confirmWrite}
        onOpenChange={(o) => {
          if (!o) {
            setConfirmWrite(false);
            requestAnimationFrame(() => pathInput.current?.focus());
          }
        }}
      >
        <DialogContent role="alertdialog" data-testid="api-write-confirm" hideClose>
          <DialogHeader>
            <DialogTitle>{`Send a ${method} to your live controller?`}</DialogTitle>
            <DialogDescription>
              {`This is a write to ${base || "the controller"}. It changes real state (the AI agent can never do this — investigate-only). Continue?`}
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConfirmWrite(false)}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              onClick={() => {
                setConfirmWrite(false);
                void doSend();
              }}
            >
              {`Send ${method}`}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <CertificateTrustDialog
        fingerprint={certFingerprint}
        host={base}
        busy={trusting}
        onTrust={() => void trust()}
        onCancel={() => setCertFingerprint(null)}
      />
    </div>
  );
}
