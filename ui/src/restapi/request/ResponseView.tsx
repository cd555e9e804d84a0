// What came back: the status line with its body/headers switch and copy,
// then the body (with "set selection as variable"), the headers, the error,
// or the session's history that the agent reads.
import { useState } from "react";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuSub,
  ContextMenuSubContent,
  ContextMenuSubTrigger,
  ContextMenuTrigger,
} from "../../components/ui/context-menu";
import { cn } from "../../lib/cn";
import { toastInfo } from "../../lib/toast";
import { useAppStore } from "../../stores/appStore";
import { terminalFontStack } from "../../stores/preferences";
import { JsonBody, responseBodyText } from "../JsonBody";
import type { ApiExchange, ShownResponse } from "./useApiExchange";
import type { RequestVariables } from "./useRequestVariables";

const COPIED_MS = 1500;

export type ResponsePart = "body" | "headers";

function statusColor(status: number): string {
  if (status >= 200 && status < 300) return "text-green-600 dark:text-green-400";
  if (status >= 300 && status < 400) return "text-blue-600 dark:text-blue-400";
  if (status >= 400 && status < 500) return "text-amber-600 dark:text-amber-400";
  return "text-red-600 dark:text-red-400";
}

const headersText = (shown: ShownResponse) => shown.response.headers.map(([n, v]) => `${n}: ${v}`).join("\n");

export function ResponseBar({
  exchange,
  view,
  onView,
}: {
  exchange: ApiExchange;
  view: ResponsePart;
  onView(view: ResponsePart): void;
}) {
  const { shown, history, copied } = exchange;
  const copyResponse = () => {
    if (!shown) return;
    const text = view === "body" ? responseBodyText(shown.response.body) : headersText(shown);
    navigator.clipboard.writeText(text).then(exchange.markCopied, () => undefined);
  };
  return (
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
              onClick={() => onView("body")}
            >
              Body
            </button>
            <button
              type="button"
              className={cn("px-2 py-0.5", view === "headers" && "bg-accent")}
              onClick={() => onView("headers")}
            >
              Headers{shown.response.headers.length > 0 ? ` (${shown.response.headers.length})` : ""}
            </button>
          </span>
          <button type="button" className="text-primary hover:underline" onClick={copyResponse}>
            {copied ? "Copied" : view === "body" ? "Copy response body" : "Copy response headers"}
          </button>
        </>
      ) : null}
      <button
        type="button"
        className="ml-auto text-primary hover:underline"
        onClick={() => void exchange.toggleHistory()}
      >
        {history !== null ? "← Back to response" : "Session history"}
      </button>
    </div>
  );
}

function SessionHistory({ history }: { history: string }) {
  const [copied, setCopied] = useState(false);
  return (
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
                setCopied(true);
                setTimeout(() => setCopied(false), COPIED_MS);
              },
              () => undefined,
            )
          }
        >
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <pre className="whitespace-pre-wrap break-all font-mono text-xs" data-testid="api-history">
        {history === "" ? "(no history yet — send a request, or ask the agent to investigate)" : history}
      </pre>
    </div>
  );
}

/** The body in the terminal's font; a right-click offers the highlighted text as a variable's value. */
function ResponseBody({ shown, variables }: { shown: ShownResponse; variables: RequestVariables }) {
  const preferences = useAppStore((s) => s.preferences);
  const [selection, setSelection] = useState("");
  const setSelectionAs = (name: string) => {
    variables.setValue(name, selection);
    const cut = selection.length > 40 ? `${selection.slice(0, 40)}…` : selection;
    toastInfo(`Set {{${name}}} = ${cut}`);
  };
  return (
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
            <ContextMenuItem onSelect={() => void navigator.clipboard.writeText(selection).catch(() => undefined)}>
              Copy selection
            </ContextMenuItem>
            <ContextMenuSeparator />
            <ContextMenuSub>
              <ContextMenuSubTrigger>Set selection as variable</ContextMenuSubTrigger>
              <ContextMenuSubContent>
                {variables.candidateNames.map((n) => (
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
  );
}

export function ResponsePanel({
  exchange,
  view,
  variables,
}: {
  exchange: ApiExchange;
  view: ResponsePart;
  variables: RequestVariables;
}) {
  const { shown, error, history } = exchange;
  return (
    <div className="min-h-40 flex-1 rounded-md border bg-muted/30" data-testid="api-response">
      {history !== null ? (
        <SessionHistory history={history} />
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
            {shown.response.headers.length === 0 ? "(no response headers)" : headersText(shown)}
          </pre>
        ) : (
          <ResponseBody shown={shown} variables={variables} />
        )
      ) : (
        <div className="p-4 text-xs text-muted-foreground">
          <p>Pick an endpoint under this controller in the sidebar, or enter a path.</p>
          <p>The AI agent can investigate this controller read-only from the chat panel.</p>
        </div>
      )}
    </div>
  );
}
