import { cn } from "../../lib/cn";

/** An On/Off switch drawn as a small pill with its state written on it. */
export function SwitchButton({
  checked,
  onToggle,
  disabled,
  label,
  testId,
}: {
  checked: boolean;
  onToggle(): void;
  disabled?: boolean;
  label: string;
  testId?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      data-testid={testId}
      disabled={disabled}
      onClick={onToggle}
      className={cn(
        "inline-flex h-7 w-[3.25rem] shrink-0 items-center justify-center rounded-full border text-xs font-semibold transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50",
        checked
          ? "border-primary/60 bg-primary/15 text-primary"
          : "border-input bg-muted/40 text-muted-foreground hover:text-foreground",
      )}
    >
      {checked ? "On" : "Off"}
    </button>
  );
}
