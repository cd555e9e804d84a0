import { useDeviceSidebar } from "../../inventory/DeviceSidebar";
import { AccountChip } from "../../frame/account/AccountChip";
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
      footer={<AccountChip />}
    >
      {body}
    </SidebarFrame>
  );
}
