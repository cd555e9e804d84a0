import { useQuery } from "@tanstack/react-query";
import { SquareTerminal } from "lucide-react";
import { commandClient, queryKeys } from "../../api";
import { errorText } from "../../lib/errorText";
import { SidebarEmpty, SidebarError, SidebarFrame } from "./SidebarFrame";

export function TerminalSidebar() {
  const { data: shells, error, isPending } = useQuery({
    queryKey: queryKeys.availableShells,
    queryFn: () => commandClient.listAvailableShells(),
  });
  return (
    <SidebarFrame
      identity={{
        title: "Terminal",
        label: "Local terminal",
        testId: "terminal-sidebar",
        collapsedLabel: "Local terminal (collapsed)",
        collapsedTestId: "terminal-sidebar-collapsed",
      }}
    >
      {isPending ? (
        <SidebarEmpty>Scanning…</SidebarEmpty>
      ) : error ? (
        <SidebarError message={errorText(error) ?? String(error)} />
      ) : shells.length === 0 ? (
        <SidebarEmpty>No shells found on this machine.</SidebarEmpty>
      ) : (
        <ul className="p-1.5">
          {shells.map((s) => (
            <li key={s.id} title={s.path} className="flex items-center gap-2 rounded-md px-2 py-1.5 text-sm">
              <SquareTerminal className="size-3.5 shrink-0 text-muted-foreground" />
              <span className="truncate">{s.label}</span>
            </li>
          ))}
        </ul>
      )}
    </SidebarFrame>
  );
}
