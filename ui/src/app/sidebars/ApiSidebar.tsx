import { ApiSidebarActions, ApiSidebarContent, useApiSidebarState } from "../../apis/ApiControllerList";
import { AccountChip } from "../../frame/account/AccountChip";
import { SidebarFrame } from "./SidebarFrame";

export function ApiSidebar() {
  const state = useApiSidebarState();
  return (
    <SidebarFrame
      identity={{
        title: "APIs",
        label: "API controllers",
        testId: "api-sidebar",
        collapsedLabel: "API controllers (collapsed)",
        collapsedTestId: "api-sidebar-collapsed",
      }}
      actions={<ApiSidebarActions state={state} />}
      footer={<AccountChip />}
    >
      <ApiSidebarContent state={state} />
    </SidebarFrame>
  );
}
