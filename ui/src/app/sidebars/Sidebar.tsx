import { useAppStore } from "../../stores/appStore";
import { ApiSidebar } from "./ApiSidebar";
import { PcapSidebar } from "./PcapSidebar";
import { DeviceSidebar } from "./DeviceSidebar";
import { FilesSidebar } from "./FilesSidebar";
import { TerminalSidebar } from "./TerminalSidebar";

/** The sidebar of the chosen view. */
export function Sidebar() {
  const view = useAppStore((s) => s.sidebarView);
  switch (view) {
    case "apis":
      return <ApiSidebar />;
    case "terminal":
      return <TerminalSidebar />;
    case "files":
      return <FilesSidebar />;
    case "pcaps":
      return <PcapSidebar />;
    default:
      return <DeviceSidebar />;
  }
}
