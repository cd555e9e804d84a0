import { useQuery } from "@tanstack/react-query";
import { commandClient, queryKeys } from "../../api";
import { SidebarEmpty, SidebarFrame } from "./SidebarFrame";

export function CaptureSidebar() {
  const { data: captures } = useQuery({
    queryKey: queryKeys.pcapOpenCaptures,
    queryFn: () => commandClient.pcapListOpen(),
  });
  return (
    <SidebarFrame
      identity={{
        title: "Captures",
        label: "Packet captures",
        testId: "pcap-sidebar",
        collapsedLabel: "Packet captures (collapsed)",
        collapsedTestId: "pcap-sidebar-collapsed",
      }}
    >
      {(captures ?? []).length === 0 ? (
        <SidebarEmpty>No captures open yet.</SidebarEmpty>
      ) : (
        <ul className="p-1.5">
          {captures!.map((c) => (
            <li key={c.capture_id} className="truncate rounded-md px-2 py-1.5 text-sm">
              {c.name}
            </li>
          ))}
        </ul>
      )}
    </SidebarFrame>
  );
}
