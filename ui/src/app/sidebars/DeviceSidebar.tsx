import { SidebarFrame } from "./SidebarFrame";
import { DeviceList } from "./DeviceList";

export function DeviceSidebar() {
  return (
    <SidebarFrame
      identity={{
        title: "Velmora",
        label: "Devices",
        testId: "device-sidebar",
        collapsedLabel: "Devices (collapsed)",
        collapsedTestId: "sidebar-collapsed",
      }}
    >
      <DeviceList />
    </SidebarFrame>
  );
}
