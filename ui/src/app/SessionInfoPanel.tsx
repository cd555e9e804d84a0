import { Info, PanelRightClose } from "lucide-react";
import { focusedSessionId, useAppStore } from "../stores/appStore";
import { CollapsedStrip } from "./CollapsedStrip";
import { IconButton } from "./IconButton";
import { PanelHeader } from "./PanelHeader";

export function SessionInfoPanel() {
  const open = useAppStore((s) => s.sessionInfoPanelOpen);
  const toggle = useAppStore((s) => s.toggleSessionInfoPanel);
  const focused = useAppStore((s) => {
    const id = focusedSessionId(s);
    return id === null ? undefined : s.sessions.find((t) => t.sessionId === id);
  });

  if (!open) {
    return (
      <CollapsedStrip
        side="right"
        label="Session info (closed)"
        testId="session-info-panel-closed"
        buttonLabel="Open session info panel"
        buttonTitle="Open session info (⌘/Ctrl+I)"
        onOpen={toggle}
      >
        <Info />
      </CollapsedStrip>
    );
  }
  return (
    <aside
      aria-label="Session info"
      data-testid="session-info-panel"
      className="flex w-72 shrink-0 flex-col border-l bg-muted/30"
    >
      <PanelHeader icon={<Info />} title="Session">
        <IconButton label="Close session info panel" title="Close (⌘/Ctrl+I)" onClick={toggle}>
          <PanelRightClose />
        </IconButton>
      </PanelHeader>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {focused ? (
          <dl className="grid grid-cols-[5rem_1fr] gap-x-3 gap-y-1.5 p-4 text-xs">
            <dt className="text-muted-foreground">Device</dt>
            <dd className="truncate font-mono">{focused.deviceId}</dd>
            <dt className="text-muted-foreground">Session</dt>
            <dd className="truncate font-mono">{focused.sessionId}</dd>
          </dl>
        ) : (
          <div
            data-testid="session-info-empty"
            className="flex h-full items-center justify-center p-6 text-center text-xs text-muted-foreground"
          >
            Open a session to see its details here.
          </div>
        )}
      </div>
    </aside>
  );
}
