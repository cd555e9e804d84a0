import { shortcutText } from "../frame/shortcuts";
import { useQuery } from "@tanstack/react-query";
import { Info, PanelRightClose } from "lucide-react";
import type { ReactNode } from "react";
import {
  commandClient,
  queryKeys,
  useConnectDevice,
  useDevices,
  useDisconnectFilesSession,
  useDisconnectSession,
} from "../api";
import { Button } from "../components/ui/button";
import { cn } from "../lib/cn";
import { formatRelativeAge } from "../lib/relativeAge";
import { focusedSessionId, useAppStore, type WorkspaceTab } from "../stores/appStore";
import { CollapsedStrip } from "./CollapsedStrip";
import { IconButton } from "../components/ui/icon-button";
import { PanelHeader } from "./PanelHeader";
import { PANEL_SHRINK, SESSION_INFO_SHRINK_MIN } from "./resize";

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
        buttonTitle={`Open session info (${shortcutText("Mod+I")})`}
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
      style={{ minWidth: SESSION_INFO_SHRINK_MIN, flexShrink: PANEL_SHRINK }}
      className="flex w-72 flex-col border-l bg-muted/30"
    >
      <PanelHeader icon={<Info />} title="Session">
        <IconButton label="Close session info panel" title={`Close (${shortcutText("Mod+I")})`} onClick={toggle}>
          <PanelRightClose />
        </IconButton>
      </PanelHeader>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {focused?.kind === "files" ? (
          <FilesSessionDetails tab={focused} />
        ) : focused ? (
          <SshSessionDetails tab={focused} />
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

function Row({ label, children, title }: { label: string; children: ReactNode; title?: string }) {
  return (
    <div className="flex items-center justify-between gap-3 py-0.5">
      <span className="text-muted-foreground">{label}</span>
      <span className="truncate text-right" title={title}>
        {children}
      </span>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-4">
      <h4 className="mb-1 text-[10px] font-semibold uppercase text-muted-foreground">{title}</h4>
      {children}
    </section>
  );
}

function SshSessionDetails({ tab }: { tab: WorkspaceTab }) {
  const devices = useDevices();
  const sessions = useQuery({ queryKey: queryKeys.sessions, queryFn: () => commandClient.listOpenSessions() });
  const device = devices.data?.find((d) => d.id === tab.deviceId);
  const summary = sessions.data?.find((s) => s.session_id === tab.sessionId);
  const disconnect = useDisconnectSession();
  const connect = useConnectDevice();
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);
  const opened = summary ? formatRelativeAge(summary.opened_at) : tab.ended ? "—" : null;
  return (
    <div className="p-4 text-xs">
      <div className="flex items-center gap-2">
        <span className="truncate font-mono font-semibold">{tab.deviceId}</span>
      </div>
      <div className="mt-1 flex items-center gap-1.5">
        <span className={cn("size-2 rounded-full", tab.ended ? "bg-muted-foreground" : "bg-green-500")} />
        <span data-testid="session-info-state">{tab.ended ? "Ended" : "Connected"}</span>
        {device ? <span className="text-muted-foreground">· SSH</span> : null}
      </div>
      <Section title="Device">
        <Row label="Host">{device ? <span className="font-mono">{`${device.host}:${device.port}`}</span> : "—"}</Row>
        {device?.jump_via ? (
          <Row label="Via" title="Tunneled through this jump host (v6.5.0)">
            <span className="font-mono">{device.jump_via}</span>
          </Row>
        ) : null}
        <Row label="Vendor">{device?.vendor ?? "—"}</Row>
        <Row label="Group">{device?.group ?? <span className="text-muted-foreground">(no group)</span>}</Row>
        <Row label="Auth">{device?.auth ?? "—"}</Row>
      </Section>
      <Section title="Session">
        <Row label="ID" title={tab.sessionId}>
          <span className="font-mono">{tab.sessionId.slice(0, 8)}…</span>
        </Row>
        <Row label="Opened">
          <span data-testid="session-info-opened-at">
            {opened ?? <span className="text-muted-foreground">(loading…)</span>}
          </span>
        </Row>
        <Row label="Username">{summary?.username ?? "—"}</Row>
      </Section>
      <div className="mt-4 flex flex-col gap-2">
        <Button
          variant="outline"
          size="sm"
          data-testid="session-info-disconnect"
          disabled={tab.ended || disconnect.isPending}
          onClick={() => disconnect.mutate(tab.sessionId)}
        >
          {tab.ended ? "Already disconnected" : "Disconnect session"}
        </Button>
        <Button
          variant="outline"
          size="sm"
          disabled={!device || connect.isPending}
          onClick={() => connect.mutate(tab.deviceId)}
        >
          Open another session
        </Button>
        <Button variant="outline" size="sm" disabled={!device} onClick={() => setActiveDeviceId(tab.deviceId)}>
          Select in sidebar
        </Button>
      </div>
    </div>
  );
}

function FilesSessionDetails({ tab }: { tab: WorkspaceTab }) {
  const devices = useDevices();
  const device = devices.data?.find((d) => d.id === tab.deviceId);
  const disconnect = useDisconnectFilesSession();
  return (
    <div className="p-4 text-xs" data-testid="session-info-files">
      <div className="truncate font-mono font-semibold">{tab.deviceId}</div>
      <div className="mt-1 flex items-center gap-1.5">
        <span className={cn("size-2 rounded-full", tab.ended ? "bg-muted-foreground" : "bg-green-500")} />
        <span data-testid="session-info-state">{tab.ended ? "Ended" : "Connected"}</span>
        <span className="text-muted-foreground">· SFTP file transfer</span>
      </div>
      <Section title="Device">
        <Row label="Host">{device ? <span className="font-mono">{`${device.host}:${device.port}`}</span> : "—"}</Row>
        <Row label="Group">{device?.group ?? <span className="text-muted-foreground">(no group)</span>}</Row>
        <Row label="Auth">{device?.auth ?? "—"}</Row>
      </Section>
      <Section title="Session">
        <Row label="ID" title={tab.sessionId}>
          <span className="font-mono">{tab.sessionId.slice(0, 8)}…</span>
        </Row>
      </Section>
      <div className="mt-4 flex flex-col gap-2">
        <Button
          variant="outline"
          size="sm"
          data-testid="session-info-files-disconnect"
          disabled={tab.ended || disconnect.isPending}
          onClick={() => disconnect.mutate(tab.sessionId)}
        >
          {tab.ended ? "Already disconnected" : "Disconnect session"}
        </Button>
      </div>
    </div>
  );
}
