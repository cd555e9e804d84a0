import type { ReactNode } from "react";
import { cn } from "../../lib/cn";

/** One setting: a bordered card with its title and help on the left and its control on the right. */
export function SettingsRow({
  testId,
  title,
  help,
  children,
  below,
}: {
  testId?: string;
  title: string;
  help?: ReactNode;
  children?: ReactNode;
  below?: ReactNode;
}) {
  return (
    <SettingsCard testId={testId}>
      <div className="flex items-start gap-4">
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-medium">{title}</h3>
          {help ? <div className="mt-1 text-xs leading-5 text-muted-foreground">{help}</div> : null}
        </div>
        {children ? <div className="flex shrink-0 items-center gap-2">{children}</div> : null}
      </div>
      {below}
    </SettingsCard>
  );
}

/** The bordered card every setting and group of settings stands in. */
export function SettingsCard({
  testId,
  className,
  children,
}: {
  testId?: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <section data-testid={testId} className={cn("rounded-lg border bg-card/60 p-4", className)}>
      {children}
    </section>
  );
}

/** A command, a name or a variable in a setting's help. */
export function Mono({ children }: { children: ReactNode }) {
  return <code className="font-mono text-foreground">{children}</code>;
}

/** An amber card for a warning or a locked setting. */
export function NoteCard({
  children,
  className,
  tone = "amber",
}: {
  children: ReactNode;
  className?: string;
  tone?: "amber" | "muted";
}) {
  return (
    <div
      className={cn(
        "rounded-lg border p-3 text-xs leading-5",
        tone === "amber"
          ? "border-amber-500/30 bg-amber-500/10 text-amber-800 dark:text-amber-200"
          : "bg-muted/40 text-muted-foreground",
        className,
      )}
    >
      {children}
    </div>
  );
}

/** One label and value of a two-column grid, the label in small upper-case letters. */
export function InfoField({ label, value, mono }: { label: string; value: ReactNode; mono?: boolean }) {
  return (
    <div className="grid grid-cols-[120px_1fr] items-baseline gap-3 py-1">
      <div className="text-[11px] font-medium uppercase tracking-wider text-muted-foreground">{label}</div>
      <div className={cn("min-w-0 break-words text-sm", mono && "font-mono text-xs")}>{value}</div>
    </div>
  );
}
