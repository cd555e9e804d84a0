import type { ReactNode } from "react";
import { useApiSidebarParts } from "../../restapi/ApiControllerList";
import { useCaptureSidebar } from "../../captures/CaptureSidebar";
import type { SidebarParts } from "../../components/ui/sidebar-parts";
import { useFilesSidebar } from "../../files/FilesSidebar";
import { AccountChip } from "../../frame/account/AccountChip";
import { useDeviceSidebar } from "../../inventory/DeviceSidebar";
import { useAppStore, type SidebarView } from "../../stores/appStore";
import { ConsoleCablesSection } from "../../terminal/ConsoleCables";
import { useTerminalSidebar } from "../../terminal/TerminalSidebar";
import { SidebarFrame, type SidebarIdentity } from "./SidebarFrame";

function useDeviceSidebarParts(): SidebarParts {
  const { actions, body } = useDeviceSidebar();
  return {
    actions,
    body: (
      <div className="flex h-full flex-col">
        <div className="min-h-0 flex-1">{body}</div>
        <ConsoleCablesSection />
      </div>
    ),
  };
}

/** Each view's sidebar: its parts from its feature folder, its names, and whether it shows the account. */
const SIDEBARS: Record<SidebarView, { parts: () => SidebarParts; identity: SidebarIdentity; account: boolean }> = {
  ssh: {
    parts: useDeviceSidebarParts,
    identity: {
      title: "Velmora",
      label: "Devices",
      testId: "device-sidebar",
      collapsedLabel: "Devices (collapsed)",
      collapsedTestId: "sidebar-collapsed",
    },
    account: true,
  },
  apis: {
    parts: useApiSidebarParts,
    identity: {
      title: "APIs",
      label: "API controllers",
      testId: "api-sidebar",
      collapsedLabel: "API controllers (collapsed)",
      collapsedTestId: "api-sidebar-collapsed",
    },
    account: true,
  },
  terminal: {
    parts: useTerminalSidebar,
    identity: {
      title: "Terminal",
      label: "Local terminal",
      testId: "terminal-sidebar",
      collapsedLabel: "Local terminal (collapsed)",
      collapsedTestId: "terminal-sidebar-collapsed",
    },
    account: false,
  },
  files: {
    parts: useFilesSidebar,
    identity: {
      title: "Files",
      label: "File transfer",
      testId: "files-sidebar",
      collapsedLabel: "File transfer (collapsed)",
      collapsedTestId: "files-sidebar-collapsed",
    },
    account: true,
  },
  pcaps: {
    parts: useCaptureSidebar,
    identity: {
      title: "Captures",
      label: "Packet captures",
      testId: "pcap-sidebar",
      collapsedLabel: "Packet captures (collapsed)",
      collapsedTestId: "pcap-sidebar-collapsed",
    },
    account: true,
  },
};

function ViewSidebar({ view }: { view: SidebarView }) {
  const { parts: useParts, identity, account } = SIDEBARS[view];
  const parts = useParts();
  const footer: ReactNode = account ? <AccountChip /> : undefined;
  return (
    <SidebarFrame identity={identity} actions={parts.actions} collapsedExtra={parts.collapsedExtra} footer={footer}>
      {parts.body}
    </SidebarFrame>
  );
}

/** The sidebar of the chosen view; keyed by the view, so each view's hooks stay its own. */
export function Sidebar() {
  const view = useAppStore((s) => s.sidebarView);
  return <ViewSidebar key={view} view={view in SIDEBARS ? view : "ssh"} />;
}
