import { useDeviceSidebar } from "../../inventory/DeviceSidebar";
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
      {body}
    </SidebarFrame>
  );
}
