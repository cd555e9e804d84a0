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
      <div className="flex min-h-full flex-col">
        <div className="flex-1">{body}</div>
        <ConsoleCablesSection />
      </div>
    </SidebarFrame>
  );
}
