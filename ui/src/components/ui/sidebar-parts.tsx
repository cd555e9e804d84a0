import type { ReactNode } from "react";

/** What a view gives the sidebar frame that the layout places: its header buttons, its collapsed strip's extra and its body. */
export interface SidebarParts {
  actions?: ReactNode;
  collapsedExtra?: ReactNode;
  body: ReactNode;
}

/** The centred muted lines a sidebar shows when it has nothing to list. */
export function SidebarEmpty({ children }: { children: ReactNode }) {
  return <div className="px-4 py-8 text-center text-xs leading-5 text-muted-foreground">{children}</div>;
}

export function SidebarError({ message }: { message: string }) {
  return (
    <div
      role="alert"
      className="m-3 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-xs text-red-600 dark:text-red-300"
    >
      {message}
    </div>
  );
}
