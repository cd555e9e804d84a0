import { useDeviceSidebar } from "../../inventory/DeviceSidebar";
import { ConsoleCablesSection } from "./ConsoleCables";
import { SidebarFrame } from "./SidebarFrame";

export function DeviceSidebar() {
  const { headerActions, body } = useDeviceSidebar();
  return (
    <SidebarFrame
      identity={{
        title: "Velmora",
        label: "Devices",
        testId: "device-sidebar",
        collapsedLabel: "Devices (collapsed)",
        collapsedTestId: "sidebar-collapsed",
      }}
      actions={headerActions}
    >
      <div className="flex h-full flex-col">
        <div className="min-h-0 flex-1">{body}</div>
        <ConsoleCablesSection />
      </div>
    </SidebarFrame>
  );
}
