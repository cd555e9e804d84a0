import { useAppStore } from "../stores/appStore";
import { rejectionText } from "../lib/errorText";
import { BrokenInventoryPanel, WelcomePanel } from "./InventoryPanels";
import { ImportView } from "../inventory/ImportView";
import { useDevices } from "../api";
import { workspaceContent } from "./workspaceContent";
import { BroadcastBar } from "../terminal/BroadcastBar";
import { ButtonBar } from "../terminal/ButtonBar";
import { WorkspaceTabs } from "./workspace/WorkspaceTabs";
import { workspaceMin } from "./resize";
import { useSidebarWidth, useWindowWidth } from "./usePanelWidths";

function Hint({ children, testId }: { children: React.ReactNode; testId?: string }) {
  return (
    <div
      data-testid={testId}
      className="flex h-full items-center justify-center p-8 text-center text-sm text-muted-foreground"
    >
      {children}
    </div>
  );
}

export function Workspace() {
  const importOpen = useAppStore((s) => s.importOpen);
  const tabCount = useAppStore((s) => s.sessions.length);
  const sidebarView = useAppStore((s) => s.sidebarView);
  const activeDeviceId = useAppStore((s) => s.activeDeviceId);
  const activeKind = useAppStore((s) => s.sessions.find((t) => t.sessionId === s.activeTabId)?.kind);
  const sessionInfoOpen = useAppStore((s) => s.sessionInfoPanelOpen);
  const devices = useDevices();
  const minWidth = workspaceMin(useWindowWidth(), useSidebarWidth(), sessionInfoOpen);
  const content = workspaceContent({
    importOpen,
    tabCount,
    sidebarView,
    devices: devices.isPending ? "loading" : devices.isError ? "failed" : devices.data.length,
    activeDeviceId,
  });

  let body: React.ReactNode;
  switch (content) {
    case "import":
      body = <ImportView />;
      break;
    case "tabs":
      body = <WorkspaceTabs />;
      break;
    case "terminal-hint":
      body = <Hint>Launch a shell from the sidebar to open a local terminal.</Hint>;
      break;
    case "broken-inventory":
      body = <BrokenInventoryPanel error={rejectionText(devices.error)} />;
      break;
    case "welcome":
      body = <WelcomePanel />;
      break;
    case "files-hint":
      body = <Hint testId="files-empty-state">Open a file transfer session from the sidebar to browse a device.</Hint>;
      break;
    case "device":
      body = (
        <div className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
          <div className="font-mono text-2xl">{activeDeviceId}</div>
          <p className="text-sm text-muted-foreground">
            Right-click and choose <span className="font-medium text-foreground">Connect</span> to open an SSH session.
          </p>
        </div>
      );
      break;
    case "select-device":
      body = <Hint>Select a device from the sidebar to begin.</Hint>;
      break;
  }

  return (
    <main data-testid="workspace" style={{ minWidth }} className="flex flex-1 flex-col overflow-hidden bg-background">
      {body}
      {/* The bars act on terminals: beside a capture, API or file tab they take no height, and keep their state. */}
      <div
        data-testid="terminal-bars"
        className={content === "tabs" && activeKind !== "terminal" ? "hidden" : "contents"}
      >
        <ButtonBar />
        <BroadcastBar />
      </div>
    </main>
  );
}
