import { useQuery } from "@tanstack/react-query";
import { commandClient, queryKeys } from "../../api";
import { rejectionText } from "../../lib/errorText";
import { SidebarEmpty, SidebarError, SidebarFrame } from "./SidebarFrame";

export function ApiSidebar() {
  const { data, error, isPending } = useQuery({
    queryKey: queryKeys.apiSessions,
    queryFn: () => commandClient.listApiSessions(),
  });
  return (
    <SidebarFrame
      identity={{
        title: "APIs",
        label: "API controllers",
        testId: "api-sidebar",
        collapsedLabel: "API controllers (collapsed)",
        collapsedTestId: "api-sidebar-collapsed",
      }}
    >
      {error ? <SidebarError message={rejectionText(error)} /> : null}
      {isPending ? (
        <SidebarEmpty>Loading...</SidebarEmpty>
      ) : (data ?? []).length === 0 ? (
        <SidebarEmpty>
          <p>No API controllers yet.</p>
          <p>Click + New API controller to connect a UniFi controller.</p>
        </SidebarEmpty>
      ) : (
        <ul className="p-1.5">
          {data!.map((s) => (
            <li key={s.id} className="truncate rounded-md px-2 py-1.5 text-sm">
              {s.name}
            </li>
          ))}
        </ul>
      )}
    </SidebarFrame>
  );
}
