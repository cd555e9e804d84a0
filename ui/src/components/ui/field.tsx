// A form field: its label, the control, a help line and the field's error.
import { withInlineCode } from "../../lib/inlineCode";
import type { ReactNode } from "react";
import { cn } from "../../lib/cn";

export function Field({
  label,
  htmlFor,
  help,
  error,
  className,
  children,
}: {
  label: ReactNode;
  htmlFor?: string;
  help?: ReactNode;
  error?: string | undefined;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div className={cn("flex flex-col gap-1.5", className)}>
      <label htmlFor={htmlFor} className="text-xs font-medium">
        {label}
      </label>
      {children}
      {error ? (
        <p role="alert" className="text-xs text-red-600 dark:text-red-400">
          {error}
        </p>
      ) : help ? (
        <p className="text-xs text-muted-foreground">{help}</p>
      ) : null}
    </div>
  );
}

/** The error a dialog shows for a backend refusal. */
export function FormError({ message, testId }: { message: string | undefined; testId?: string }) {
  if (!message) return null;
  return (
    <div
      role="alert"
      data-testid={testId}
      className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-xs text-red-600 dark:text-red-300"
    >
      {withInlineCode(message)}
    </div>
  );
}
