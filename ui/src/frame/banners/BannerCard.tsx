import type { ReactNode } from "react";
import { X } from "lucide-react";

/** The card style shared by the notice and update banners. */
export function BannerCard({
  testId,
  icon,
  title,
  children,
  onClose,
  closeLabel,
}: {
  testId: string;
  icon: ReactNode;
  title: string;
  children?: ReactNode;
  onClose?: () => void;
  closeLabel: string;
}) {
  return (
    <div
      role="status"
      data-testid={testId}
      className="pointer-events-auto flex gap-3 rounded-lg border bg-card/85 p-3 text-card-foreground shadow-lg backdrop-blur-md"
    >
      <div className="mt-0.5 shrink-0">{icon}</div>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium leading-5">{title}</div>
        {children}
      </div>
      {onClose ? (
        <button
          type="button"
          aria-label={closeLabel}
          onClick={onClose}
          className="-mr-1 -mt-1 size-6 shrink-0 rounded p-1 text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          <X className="size-4" />
        </button>
      ) : null}
    </div>
  );
}
