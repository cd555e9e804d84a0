import { useDeviceSidebar } from "../../inventory/DeviceSidebar";
import { AccountChip } from "../../frame/account/AccountChip";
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
      footer={<AccountChip />}
    >
      <div className="flex h-full flex-col">
        <div className="min-h-0 flex-1">{body}</div>
        <ConsoleCablesSection />
      </div>
    </SidebarFrame>
  );
}
