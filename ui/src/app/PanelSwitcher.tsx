import { cn } from "../lib/cn";
import { useAppStore, type SidebarView } from "../stores/appStore";
import { useFeatureEnabled, type Feature } from "../api";

interface SidebarViewEntry {
  id: SidebarView;
  label: string;
  title: string;
  feature?: Feature;
}

export const SIDEBAR_VIEWS: readonly SidebarViewEntry[] = [
  { id: "ssh", label: "SSH", title: "SSH sessions" },
  { id: "apis", label: "APIs", title: "API sessions" },
  { id: "terminal", label: "Terminal", title: "Local terminal", feature: "terminal" },
  { id: "files", label: "Files", title: "File transfer", feature: "files" },
  { id: "pcaps", label: "pcaps", title: "Packet captures", feature: "pcap" },
];

export function PanelSwitcher() {
  const current = useAppStore((s) => s.sidebarView);
  const setSidebarView = useAppStore((s) => s.setSidebarView);
  const enabled: Record<Feature, boolean> = {
    terminal: useFeatureEnabled("terminal"),
    files: useFeatureEnabled("files"),
    pcap: useFeatureEnabled("pcap"),
  };
  const shown = SIDEBAR_VIEWS.filter((v) => v.feature === undefined || enabled[v.feature]);

  return (
    <nav
      role="tablist"
      aria-label="Sidebar view"
      aria-orientation="vertical"
      data-testid="panel-switcher"
      className="flex w-8 shrink-0 flex-col items-center gap-1 border-r bg-muted/60 py-2"
    >
      {shown.map((v) => {
        const selected = v.id === current;
        return (
          <button
            key={v.id}
            type="button"
            role="tab"
            aria-selected={selected}
            title={v.title}
            onClick={() => {
              if (!selected) setSidebarView(v.id);
            }}
            className={cn(
              "relative flex w-7 items-center justify-center rounded-md py-3 text-[11px] font-medium tracking-wide transition-colors",
              selected ? "bg-accent text-foreground" : "text-muted-foreground hover:bg-accent/60 hover:text-foreground",
            )}
          >
            {selected ? <span className="absolute inset-y-2 left-0 w-0.5 rounded-full bg-primary" /> : null}
            <span className="rotate-180 [writing-mode:vertical-rl]">{v.label}</span>
          </button>
        );
      })}
    </nav>
  );
}
