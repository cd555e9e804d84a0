import type { ReactNode } from "react";

/** The 48-pixel header of a side panel: an optional icon, the title, then the panel's buttons. */
export function PanelHeader({ icon, title, children }: { icon?: ReactNode; title: string; children: ReactNode }) {
  return (
    <header className="flex h-12 shrink-0 items-center gap-1.5 border-b pl-4 pr-2 [&>svg]:size-4 [&>svg]:text-muted-foreground">
      {icon}
      <h2 className="flex-1 truncate text-sm font-semibold tracking-tight">{title}</h2>
      {children}
    </header>
  );
}
