// The request line: method, the controller's fixed base, the path, saving
// the request to a collection, and the send button.
import { forwardRef } from "react";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { cn } from "../../lib/cn";
import type { KeyValue } from "../../stores/apiCollections";
import { methodColor, SaveRequestPopover } from "../CollectionViews";

const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"] as const;

export interface RequestLineProps {
  controllerId: string;
  method: string;
  onMethod(method: string): void;
  base: string;
  path: string;
  onPath(path: string): void;
  pathPlaceholder: string;
  headers: KeyValue[];
  /** The body as saved: null when the method sends none or it is blank. */
  savedBody: string | null;
  sending: boolean;
  onSend(): void;
}

export const RequestLine = forwardRef<HTMLInputElement, RequestLineProps>(function RequestLine(
  { controllerId, method, onMethod, base, path, onPath, pathPlaceholder, headers, savedBody, sending, onSend },
  pathInput,
) {
  return (
    // The path keeps its room: the base narrows first, then Save and Send go to a line of their own.
    <div className="flex flex-wrap items-center gap-2" data-testid="api-request-line">
      <select
        aria-label="Method"
        className={cn(
          "h-9 shrink-0 rounded-md border bg-background px-2 font-mono text-sm font-semibold",
          methodColor(method),
        )}
        value={method}
        onChange={(e) => onMethod(e.target.value)}
      >
        {METHODS.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </select>
      <div className="flex min-w-[min(100%,22rem)] flex-1 items-center gap-2">
        <span
          className="min-w-0 max-w-[45%] truncate font-mono text-xs text-muted-foreground"
          title={`Requests go to ${base}/ + your path (host is fixed to the controller)`}
          data-testid="api-base"
        >
          {base}
        </span>
        <Input
          ref={pathInput}
          aria-label="Path"
          className="h-9 min-w-[14rem] flex-1 font-mono text-sm"
          placeholder={pathPlaceholder}
          value={path}
          onChange={(e) => onPath(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") onSend();
          }}
        />
      </div>
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <SaveRequestPopover controllerId={controllerId} request={{ method, path, headers, body: savedBody }} />
        <Button size="sm" disabled={sending} onClick={onSend} data-testid="api-send">
          {sending ? "Sending..." : "Send"}
        </Button>
      </div>
    </div>
  );
});
