// The modal second check of every command and API request the agent proposes.
// Both dialogs live at the window's root and show the active chat's request.
import { AlertTriangle, Globe, ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import { commandClient, type ProposeVerdictWire } from "../api";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { rejectionText } from "../lib/errorText";
import { tabLabels, useAppStore } from "../stores/appStore";
import { alreadyAnswered } from "./chatText";

/** The workspace tab's label of a session, or nothing when it has no tab. */
function useSessionLabel(sessionId: string): string | null {
  return useAppStore((s) => {
    const i = s.sessions.findIndex(
      (t) => t.sessionId === sessionId || (t.kind === "api" && t.apiSessionId === sessionId),
    );
    return i < 0 ? null : (tabLabels(s.sessions)[i] ?? null);
  });
}

function SessionName({ sessionId }: { sessionId: string }) {
  const label = useSessionLabel(sessionId);
  return (
    <span title={sessionId} className={label === null ? "font-mono" : undefined}>
      {label ?? sessionId}
    </span>
  );
}

/** Sends a verdict; true when the request is done with (answered now or before). */
async function answer(requestId: string, verdict: ProposeVerdictWire): Promise<string | null> {
  try {
    await commandClient.respondProposeCommand({ request_id: requestId, verdict });
    return null;
  } catch (err) {
    const text = rejectionText(err);
    return alreadyAnswered(text) ? null : text;
  }
}

const keepOpen = {
  onEscapeKeyDown: (e: Event) => e.preventDefault(),
  onPointerDownOutside: (e: Event) => e.preventDefault(),
  onInteractOutside: (e: Event) => e.preventDefault(),
};

export function ProposeCommandDialog() {
  const chatId = useAppStore((s) => s.activeChatId);
  const request = useAppStore((s) => (s.activeChatId ? s.pendingApprovalByChat[s.activeChatId] : undefined));
  const clear = useAppStore((s) => s.setChatPendingApproval);
  const requestId = request?.request_id ?? "";
  const [autoOpen, setAutoOpen] = useState(false);
  const [pattern, setPattern] = useState("^show");
  const [patternError, setPatternError] = useState<string | null>(null);
  const [submitError, setSubmitError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  useEffect(() => {
    setAutoOpen(false);
    setPattern("^show");
    setPatternError(null);
    setSubmitError(null);
    setSubmitting(false);
  }, [requestId]);

  if (!request || !chatId) return null;
  const unrestricted = request.unrestricted;
  const warning = request.warning ?? "";

  const decide = async (kind: "approve" | "deny") => {
    setSubmitting(true);
    setSubmitError(null);
    const failure = await answer(requestId, { kind });
    if (failure === null) clear(chatId, null);
    else {
      setSubmitError(failure);
      setSubmitting(false);
    }
  };
  const remember = async () => {
    try {
      new RegExp(pattern);
    } catch (err) {
      setPatternError(rejectionText(err));
      return;
    }
    setPatternError(null);
    setSubmitError(null);
    setSubmitting(true);
    const failure = await answer(requestId, { kind: "always_allow_regex", regex: pattern });
    setSubmitting(false);
    if (failure === null) {
      clear(chatId, null);
      setAutoOpen(false);
      setPattern("^show");
    } else {
      setPatternError(failure);
    }
  };

  return (
    <Dialog open>
      <DialogContent data-testid="propose-command-dialog" hideClose className="max-w-xl" {...keepOpen}>
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            {unrestricted ? (
              <AlertTriangle className="size-5 text-amber-500" />
            ) : (
              <ShieldCheck className="size-5 text-emerald-500" />
            )}
            Approve command?
          </DialogTitle>
          <DialogDescription>
            {unrestricted
              ? "The agent wants to run a command in an open session. This device has no policy gate — verify the command yourself before approving."
              : "The agent wants to run a command in an open session. The per-vendor policy gate already said yes; this is the second-of-two checks. Read the command before approving."}
          </DialogDescription>
        </DialogHeader>
        {unrestricted && warning !== "" ? (
          <div
            data-testid="propose-command-unrestricted-warning"
            role="alert"
            className="whitespace-pre-wrap rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-xs text-amber-800 dark:text-amber-200"
          >
            {warning}
          </div>
        ) : null}
        <div className="flex flex-col gap-1.5 rounded-md border bg-muted/30 p-3 text-xs">
          <div>
            <span className="text-muted-foreground">Session: </span>
            <span data-testid="propose-command-session">
              <SessionName sessionId={request.session_id} />
            </span>
          </div>
          <div>
            <span className="text-muted-foreground">Gate: </span>
            <span data-testid="propose-command-gate" className="font-mono">
              {request.gate_decision}
            </span>
          </div>
          <pre
            data-testid="propose-command-text"
            className="whitespace-pre-wrap break-all rounded bg-background p-2 font-mono text-sm"
          >
            {request.command}
          </pre>
        </div>
        {request.allow_auto_approve ? (
          <details
            data-testid="propose-command-auto-approve"
            open={autoOpen}
            onToggle={(e) => setAutoOpen(e.currentTarget.open)}
            className="rounded-md border p-3 text-xs"
          >
            <summary className="cursor-pointer">Auto-approve matching commands? Expand here</summary>
            <div className="mt-2 flex flex-col gap-2">
              <label htmlFor="propose-command-regex-input">Auto-approve commands matching</label>
              <input
                id="propose-command-regex-input"
                data-testid="propose-command-regex-input"
                placeholder="^show "
                autoComplete="off"
                spellCheck={false}
                value={pattern}
                onChange={(e) => {
                  setPattern(e.target.value);
                  setPatternError(null);
                }}
                className="rounded-md border bg-background px-2 py-1 font-mono"
              />
              <p className="text-muted-foreground">
                for the rest of this chat — the policy gate still runs every time. The allowlist clears when this chat
                closes.
              </p>
              {patternError ? (
                <p role="alert" className="text-red-600 dark:text-red-400">
                  {patternError}
                </p>
              ) : null}
              <div>
                <Button
                  size="xs"
                  variant="outline"
                  data-testid="propose-command-approve-remember"
                  disabled={submitting || pattern.trim() === ""}
                  onClick={() => void remember()}
                >
                  Auto-approve matching
                </Button>
              </div>
            </div>
          </details>
        ) : null}
        {submitError ? (
          <p data-testid="propose-command-submit-error" role="alert" className="text-xs text-red-600 dark:text-red-400">
            {submitError}
          </p>
        ) : null}
        <DialogFooter>
          <Button
            variant="outline"
            size="sm"
            data-testid="propose-command-deny"
            disabled={submitting}
            onClick={() => void decide("deny")}
          >
            Deny
          </Button>
          <Button
            size="sm"
            data-testid="propose-command-approve"
            disabled={submitting}
            onClick={() => void decide("approve")}
          >
            Approve
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function ProposeApiCallDialog() {
  const chatId = useAppStore((s) => s.activeChatId);
  const request = useAppStore((s) => (s.activeChatId ? s.pendingApiCallByChat[s.activeChatId] : undefined));
  const clear = useAppStore((s) => s.setChatPendingApiCall);
  const setAuto = useAppStore((s) => s.setChatAutoApproveGets);
  const requestId = request?.request_id ?? "";
  const [auto, setAutoBox] = useState(false);
  const [submitError, setSubmitError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  useEffect(() => {
    setAutoBox(false);
    setSubmitError(null);
    setSubmitting(false);
  }, [requestId]);

  if (!request || !chatId) return null;
  const decide = async (kind: "approve" | "deny") => {
    setSubmitting(true);
    setSubmitError(null);
    if (kind === "approve" && auto) {
      try {
        await commandClient.chatSetAutoApproveGets(chatId, true);
        setAuto(chatId, true);
      } catch (err) {
        const text = rejectionText(err);
        if (!alreadyAnswered(text)) {
          setSubmitError(text);
          setSubmitting(false);
          return;
        }
      }
    }
    const failure = await answer(requestId, { kind });
    if (failure === null) clear(chatId, null);
    else {
      setSubmitError(failure);
      setSubmitting(false);
    }
  };

  return (
    <Dialog open>
      <DialogContent data-testid="propose-api-call-dialog" hideClose className="max-w-xl" {...keepOpen}>
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Globe className="size-5 text-emerald-500" /> Approve API request?
          </DialogTitle>
          <DialogDescription>
            The agent wants to send a read-only <code className="font-mono">GET</code> to a controller. It cannot change
            anything — GET-only, host-pinned, path-confined — and this is the second-of-two checks. Read the path before
            approving.
          </DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-1.5 rounded-md border bg-muted/30 p-3 text-xs">
          <div>
            <span className="text-muted-foreground">Controller: </span>
            <SessionName sessionId={request.session_id} />
          </div>
          <div>
            <span className="text-muted-foreground">Method: </span>
            <span className="font-mono text-emerald-600 dark:text-emerald-400">GET</span>
          </div>
          <pre className="whitespace-pre-wrap break-all rounded bg-background p-2 font-mono text-sm">
            {request.path}
          </pre>
        </div>
        <label className="flex items-start gap-2 text-xs">
          <input
            type="checkbox"
            data-testid="propose-api-call-auto-approve"
            checked={auto}
            onChange={(e) => setAutoBox(e.target.checked)}
            className="mt-0.5"
          />
          Auto-approve read-only GETs for the rest of this chat — the agent won't ask again for GET requests. It still
          can't write or reach any other host, and the gate runs on every call.
        </label>
        {submitError ? (
          <p
            data-testid="propose-api-call-submit-error"
            role="alert"
            className="text-xs text-red-600 dark:text-red-400"
          >
            {submitError}
          </p>
        ) : null}
        <DialogFooter>
          <Button
            variant="outline"
            size="sm"
            data-testid="propose-api-call-deny"
            disabled={submitting}
            onClick={() => void decide("deny")}
          >
            Deny
          </Button>
          <Button
            size="sm"
            data-testid="propose-api-call-approve"
            disabled={submitting}
            onClick={() => void decide("approve")}
          >
            Approve
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
