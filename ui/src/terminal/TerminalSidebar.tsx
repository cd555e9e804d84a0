import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Plus, RefreshCw, SquareTerminal } from "lucide-react";
import { commandClient, openDefaultLocalShell, queryKeys, useOpenLocalShell, type ShellInfo } from "../api";
import { rejectionText } from "../lib/errorText";
import { shortVersion } from "./consoleLabels";
import { cn } from "../lib/cn";
import { IconButton } from "../components/ui/icon-button";
import { SidebarEmpty, SidebarError, type SidebarParts } from "../components/ui/sidebar-parts";

const GROUPS: [ShellInfo["kind"], string][] = [
  ["shell", "Shells"],
  ["repl", "REPLs"],
  ["wsl", "WSL"],
];

function ShellRow({ shell, onLaunch }: { shell: ShellInfo; onLaunch(): void }) {
  const hint =
    [shell.path, ...(shell.args.length > 0 ? [shell.args.join(" ")] : [])].join(" ") +
    (shell.version ? `\n${shell.version}` : "");
  return (
    <li>
      <button
        type="button"
        title={hint}
        data-testid={`shell-row-${shell.id}`}
        onClick={onLaunch}
        className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent"
      >
        <SquareTerminal className="size-3.5 shrink-0 text-muted-foreground" />
        {/* In a narrow sidebar the version and the badge give way before the name does. */}
        <span className="max-w-[70%] shrink-0 truncate">{shell.label}</span>
        {shell.is_default ? (
          <span className="min-w-0 shrink-[4] truncate rounded bg-muted px-1 text-[10px]">default</span>
        ) : null}
        {shell.version ? (
          <span className="ml-auto min-w-0 shrink-[8] truncate text-xs text-muted-foreground">
            {shortVersion(shell.version)}
          </span>
        ) : null}
      </button>
    </li>
  );
}

/** The local terminal view's sidebar: the shells found on this machine. */
export function useTerminalSidebar(): SidebarParts {
  const {
    data: shells,
    error,
    isPending,
    isFetching,
    refetch,
  } = useQuery({
    queryKey: queryKeys.availableShells,
    queryFn: () => commandClient.listAvailableShells(),
    staleTime: 5 * 60_000,
  });
  const queryClient = useQueryClient();
  const open = useOpenLocalShell();
  const launch = (s: ShellInfo) => open.mutate({ program: s.program, label: s.label, args: s.args });
  const preferred = shells?.find((s) => s.is_default) ?? shells?.[0];
  return {
    actions: (
      <>
        <IconButton label="Rescan shells" title="Rescan installed shells" onClick={() => void refetch()}>
          <RefreshCw className={cn(isFetching && "animate-spin")} />
        </IconButton>
        <IconButton
          label="New local shell"
          title="New local shell (default)"
          disabled={!preferred}
          onClick={() => void openDefaultLocalShell(queryClient)}
        >
          <Plus />
        </IconButton>
      </>
    ),
    body: isPending ? (
      <SidebarEmpty>Scanning…</SidebarEmpty>
    ) : error ? (
      <SidebarError message={rejectionText(error)} />
    ) : shells.length === 0 ? (
      <SidebarEmpty>No shells found on this machine.</SidebarEmpty>
    ) : (
      <div className="p-1.5">
        {GROUPS.map(([kind, title]) => {
          const group = shells.filter((s) => s.kind === kind);
          if (group.length === 0) return null;
          return (
            <section key={kind} className="mb-2">
              <h3 className="px-2 py-1 text-[10px] font-semibold uppercase text-muted-foreground">{title}</h3>
              <ul>
                {group.map((s) => (
                  <ShellRow key={s.id} shell={s} onLaunch={() => launch(s)} />
                ))}
              </ul>
            </section>
          );
        })}
      </div>
    ),
  };
}
