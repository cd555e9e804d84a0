import type { ReactNode } from "react";
import { cn } from "../lib/cn";

/** The 48-pixel header of a side panel: an optional icon, the title, then the panel's buttons. */
export function PanelHeader({
  icon,
  title,
  titleHidden = false,
  children,
}: {
  icon?: ReactNode;
  title: string;
  /** Where a few letters of the title are all that would fit; the rail beside it names the panel. */
  titleHidden?: boolean;
  children: ReactNode;
}) {
  return (
    <header className="flex h-12 shrink-0 items-center gap-1.5 border-b pl-4 pr-2 [&>svg]:size-4 [&>svg]:text-muted-foreground">
      {icon}
      <h2 className={cn("text-sm font-semibold tracking-tight", titleHidden ? "sr-only" : "flex-1 truncate")}>
        {title}
      </h2>
      {titleHidden ? <div className="flex-1" /> : null}
      {children}
    </header>
  );
}
