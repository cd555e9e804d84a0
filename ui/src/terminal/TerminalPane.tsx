// One interactive session in a terminal widget: output to the screen, keys
// and pastes to the session, search, reconnect on Enter after the end, and
// the pane's buttons. The parts live in ./terminal.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  commandClient,
  disconnectAndRemove,
  useDevices,
  useReconnectConsole,
  useReconnectSession,
  useRestartLocalShell,
  useBackendEvent,
} from "../api";
import { releaseTerminal, type XtermHandle } from "../components/terminal/XtermView";
import { textToBase64 } from "../lib/base64";
import { rejectionText } from "../lib/errorText";
import { toastError, toastInfo } from "../lib/toast";
import { appStore, useAppStore, type TerminalKind } from "../stores/appStore";
import { deviceColorCss } from "../stores/preferences";
import { ConfirmDialog } from "../components/ui/confirm-dialog";
import { PaneHeader } from "./PaneHeader";
import { TerminalScreen } from "./TerminalScreen";
import { TerminalSearchBox, useTerminalSearch } from "./TerminalSearch";
import { usePasteGuard } from "./usePasteGuard";
import { useSessionOutput } from "./useSessionOutput";
import { terminalKeyHandler } from "./useTerminalKeys";

export interface TerminalPaneProps {
  sessionId: string;
  deviceId: string;
  /** The session's name in the tab strip, which tells panes of one device apart. */
  label: string;
  ended: boolean;
  active: boolean;
  multiPane: boolean;
  onMoveOut?: () => void;
  terminal: TerminalKind;
}

export function TerminalPane({
  sessionId,
  deviceId,
  label,
  ended,
  active,
  multiPane,
  onMoveOut,
  terminal,
}: TerminalPaneProps) {
  const term = useRef<XtermHandle>(null);
  const devices = useDevices();
  const device = devices.data?.find((d) => d.id === deviceId);
  const warnOnSessionClose = useAppStore((s) => s.preferences.warnOnSessionClose);
  const setActivePane = useAppStore((s) => s.setActivePane);
  const highlight = device?.syntax_highlighting === true;
  const quickCopy = device?.quick_copy_paste === true;
  const isLocal = terminal === "local";
  const isConsole = terminal === "console";

  const [status, setStatus] = useState<string | null>(null);
  const [confirmDisconnect, setConfirmDisconnect] = useState(false);
  const reconnect = useReconnectSession();
  const restart = useRestartLocalShell();
  const reconnectConsole = useReconnectConsole();
  const reconnecting = reconnect.isPending || restart.isPending || reconnectConsole.isPending;
  const search = useTerminalSearch(term);
  const pasteGuard = usePasteGuard(term);
  const live = useRef({ sessionId, ended });
  live.current = { sessionId, ended };

  useSessionOutput(
    term,
    { sessionId, highlight, vendor: device?.vendor },
    { closed: setStatus, restarted: () => setStatus(null) },
  );

  useEffect(() => {
    term.current?.setInputEnabled(!ended);
    if (!ended) setStatus(null);
    const size = term.current?.size();
    if (size && size.cols > 0) commandClient.resizePty(sessionId, size.cols, size.rows).catch(() => undefined);
  }, [ended, sessionId]);

  useEffect(
    () => () => {
      // A pane that moves into another layout keeps its widget; a closed session's goes.
      const id = live.current.sessionId;
      if (!appStore.getState().sessions.some((s) => s.sessionId === id)) releaseTerminal(id);
    },
    [],
  );

  useBackendEvent(`ui:clear-terminal:${sessionId}`, () => term.current?.clear());
  useBackendEvent(`ui:focus-terminal:${sessionId}`, () => term.current?.focus());

  useEffect(() => {
    if (!active) return undefined;
    term.current?.fit();
    const frame = requestAnimationFrame(() => term.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [active]);

  const send = useCallback((data: string) => {
    const { sessionId: id, ended: over } = live.current;
    if (over) return;
    commandClient.sendInput(id, textToBase64(data)).catch((err) => setStatus(`send failed: ${rejectionText(err)}`));
  }, []);

  const startReconnect = () => {
    if (reconnecting) return;
    if (isLocal) restart.mutate(sessionId);
    else if (isConsole) reconnectConsole.mutate(sessionId);
    else reconnect.mutate({ oldId: sessionId, deviceId });
  };

  const onKey = terminalKeyHandler({
    toggleSearch: search.toggle,
    copySelection: () => {
      const sel = term.current?.selection() ?? "";
      if (sel !== "") navigator.clipboard.writeText(sel).catch(() => undefined);
    },
    pasteClipboard: pasteGuard.readClipboard,
    reconnectIfEnded: () => {
      if (!live.current.ended) return false;
      startReconnect();
      return true;
    },
  });

  const onDisconnect = () => {
    if (ended) appStore.getState().removeSession(sessionId);
    else if (!warnOnSessionClose)
      void disconnectAndRemove(sessionId).catch(() => appStore.getState().removeSession(sessionId));
    else setConfirmDisconnect(true);
  };

  const sendBreak = () =>
    commandClient.consoleSendBreak(sessionId).then(
      () => toastInfo("Break sent"),
      (err) => toastError(`Break failed: ${rejectionText(err)}`),
    );

  const color = deviceColorCss(device?.color);

  return (
    <div
      data-testid="terminal-pane"
      data-session-id={sessionId}
      className="relative flex h-full min-h-0 w-full flex-col overflow-hidden"
      style={color ? { borderLeft: `4px solid ${color}` } : undefined}
      onFocusCapture={() => setActivePane(sessionId)}
      onMouseDownCapture={(e) => {
        setActivePane(sessionId);
        if (quickCopy && e.button === 1) {
          e.preventDefault();
          pasteGuard.readClipboard();
        }
      }}
      onContextMenu={(e) => {
        if (!quickCopy) return;
        e.preventDefault();
        pasteGuard.readClipboard();
      }}
      {...pasteGuard.handlers}
    >
      <PaneHeader
        label={label}
        ended={ended}
        highlight={highlight}
        onBreak={isConsole && !ended ? () => void sendBreak() : undefined}
        onMoveOut={multiPane ? onMoveOut : undefined}
        onDisconnect={onDisconnect}
      />
      <TerminalScreen
        ref={term}
        sessionId={sessionId}
        device={device}
        onData={send}
        onKey={onKey}
        onSearchResult={search.setResult}
      >
        <TerminalSearchBox search={search} />
      </TerminalScreen>
      {status !== null ? (
        <div
          role="status"
          data-testid="terminal-status"
          className="shrink-0 border-t px-2 py-1 text-xs text-muted-foreground"
        >
          {isLocal
            ? `the shell exited — ${restart.isPending ? "starting a new shell…" : "press Enter for a new shell"}`
            : `session ended: ${status} — ${reconnecting ? "reconnecting…" : "press Enter to reconnect"}`}
        </div>
      ) : null}
      {pasteGuard.dialog}
      <ConfirmDialog
        open={confirmDisconnect}
        onOpenChange={setConfirmDisconnect}
        title="Disconnect session?"
        confirmLabel="Disconnect"
        cancelLabel="Keep open"
        onConfirm={() => {
          setConfirmDisconnect(false);
          void disconnectAndRemove(sessionId).catch(() => appStore.getState().removeSession(sessionId));
        }}
      >
        The connection to <span className="font-mono">{deviceId}</span> is still open. Disconnecting ends the SSH
        session.
      </ConfirmDialog>
    </div>
  );
}
