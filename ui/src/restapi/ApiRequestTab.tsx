// The request builder of one controller: the request line, its variables,
// headers and body, and the response; the send with its write confirmation
// and certificate trust lives in useApiExchange.
import { useEffect, useMemo, useRef, useState } from "react";
import { commandClient, type ApiSession } from "../api";
import { useApiCollections, type ApiCollection, type CaptureRule, type KeyValue } from "../stores/apiCollections";
import { useAppStore } from "../stores/appStore";
import { builtinCollectionFor } from "./catalogue";
import { collectionGetEndpoints } from "./collections";
import { apiBaseDisplay } from "./controllerForm";
import { useApiSessions } from "./hooks";
import { BodyEditor } from "./request/BodyEditor";
import { HeadersEditor } from "./request/HeadersEditor";
import { CertificateTrustDialog, WriteConfirmDialog } from "./request/RequestDialogs";
import { RequestLine } from "./request/RequestLine";
import { ResponseBar, ResponsePanel, type ResponsePart } from "./request/ResponseView";
import { useApiExchange } from "./request/useApiExchange";
import { useRequestVariables } from "./request/useRequestVariables";
import { VariablesBar } from "./request/VariablesBar";

const NO_BODY = new Set(["GET", "HEAD"]);

/** Tells the backend which of the controller's endpoints the agent may read; closes its session with the tab. */
function useApiSessionRegistration(apiSessionId: string, collections: readonly ApiCollection[]) {
  const endpoints = useMemo(() => collectionGetEndpoints(collections), [collections]);
  const endpointsKey = JSON.stringify(endpoints);
  useEffect(() => {
    return () => void commandClient.closeApiSession(apiSessionId).catch(() => undefined);
  }, [apiSessionId]);
  useEffect(() => {
    void commandClient.registerApiSession(apiSessionId, JSON.parse(endpointsKey)).catch(() => undefined);
  }, [apiSessionId, endpointsKey]);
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
  const pending = useAppStore((s) => s.pendingApiLoad[tabId]);
  const consumeApiLoad = useAppStore((s) => s.consumeApiLoad);

  const [method, setMethod] = useState("GET");
  const [path, setPath] = useState("");
  const [headers, setHeaders] = useState<KeyValue[]>([]);
  const [body, setBody] = useState("");
  const [capture, setCapture] = useState<CaptureRule[]>([]);
  const [view, setView] = useState<ResponsePart>("body");
  const pathInput = useRef<HTMLInputElement>(null);
  const focusPath = () => requestAnimationFrame(() => pathInput.current?.focus());

  const hasBody = !NO_BODY.has(method);
  const variables = useRequestVariables(apiSessionId, session, collections, { path, body, headers, hasBody });
  const exchange = useApiExchange(
    apiSessionId,
    collections,
    { method, path, headers, body, capture, hasBody },
    variables,
  );
  useApiSessionRegistration(apiSessionId, collections);

  const { reset } = exchange;
  useEffect(() => {
    if (!pending) return;
    setMethod(pending.method);
    setPath(pending.path);
    setHeaders(pending.headers.map((h) => ({ ...h })));
    setBody(pending.body ?? "");
    setCapture(pending.capture ?? []);
    reset();
    consumeApiLoad(tabId);
    requestAnimationFrame(() => pathInput.current?.focus());
  }, [pending, tabId, consumeApiLoad, reset]);

  useEffect(() => {
    if (active) requestAnimationFrame(() => pathInput.current?.focus());
  }, [active]);

  const base = session ? apiBaseDisplay(session) : "";

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 overflow-y-auto p-4" data-testid="api-request-tab">
      <RequestLine
        ref={pathInput}
        controllerId={apiSessionId}
        method={method}
        onMethod={setMethod}
        base={base}
        path={path}
        onPath={setPath}
        pathPlaceholder={session?.kind === "site_manager" ? "/v1/sites" : "sites  (relative to the base above)"}
        headers={headers}
        savedBody={hasBody && body.trim() !== "" ? body : null}
        sending={exchange.sending}
        onSend={exchange.send}
      />
      <VariablesBar variables={variables} session={session} />
      <HeadersEditor headers={headers} onChange={setHeaders} auth={session?.auth} />
      {hasBody ? <BodyEditor body={body} onChange={setBody} /> : null}
      <ResponseBar exchange={exchange} view={view} onView={setView} />
      <ResponsePanel exchange={exchange} view={view} variables={variables} />
      <WriteConfirmDialog
        open={exchange.write.open}
        method={method}
        base={base}
        onSend={exchange.write.confirm}
        onCancel={exchange.write.cancel}
        onClosed={focusPath}
      />
      <CertificateTrustDialog
        fingerprint={exchange.cert.fingerprint}
        host={base}
        busy={exchange.cert.trusting}
        onTrust={exchange.cert.trust}
        onCancel={exchange.cert.cancel}
      />
    </div>
  );
}
