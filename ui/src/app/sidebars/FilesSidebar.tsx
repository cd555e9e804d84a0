import { SidebarFrame } from "./SidebarFrame";
import { DeviceList } from "./DeviceList";

export function FilesSidebar() {
  return (
    <SidebarFrame
      identity={{
        title: "Files",
        label: "File transfer",
        testId: "files-sidebar",
        collapsedLabel: "File transfer (collapsed)",
        collapsedTestId: "files-sidebar-collapsed",
      }}
    >
      <DeviceList />
    </SidebarFrame>
  );
}
