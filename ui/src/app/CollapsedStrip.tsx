import type { ReactNode } from "react";
import { cn } from "../lib/cn";
import { IconButton } from "../components/ui/icon-button";

/** The 40-pixel strip that a closed side panel leaves, with the button that opens it. */
export function CollapsedStrip({
  side,
  label,
  testId,
  buttonLabel,
  buttonTitle,
  onOpen,
  children,
  extra,
}: {
  side: "left" | "right";
  label: string;
  testId: string;
  buttonLabel: string;
  buttonTitle: string;
  onOpen(): void;
  children: ReactNode;
  /** What stands under the open button. */
  extra?: ReactNode;
}) {
  return (
    <aside
      aria-label={label}
      data-testid={testId}
      className={cn(
        "flex w-10 shrink-0 flex-col items-center bg-muted/30 py-2",
        side === "left" ? "border-r" : "border-l",
      )}
    >
      <IconButton label={buttonLabel} title={buttonTitle} onClick={onOpen}>
        {children}
      </IconButton>
      {extra}
    </aside>
  );
}
