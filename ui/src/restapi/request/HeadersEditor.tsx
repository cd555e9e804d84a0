// The request's own headers, as rows of name and value; without any, a hint
// at how the controller's auth is sent.
import type { AuthScheme } from "../../api";
import { Input } from "../../components/ui/input";
import type { KeyValue } from "../../stores/apiCollections";
import { authHint } from "../requestText";

export function HeadersEditor({
  headers,
  onChange,
  auth,
}: {
  headers: KeyValue[];
  onChange(change: (all: KeyValue[]) => KeyValue[]): void;
  auth: AuthScheme | undefined;
}) {
  const edit = (i: number, part: Partial<KeyValue>) =>
    onChange((all) => all.map((x, j) => (j === i ? { ...x, ...part } : x)));
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center gap-2 text-xs font-medium">
        Headers
        <button
          type="button"
          className="text-primary hover:underline"
          onClick={() => onChange((h) => [...h, { key: "", value: "" }])}
        >
          + Add
        </button>
      </div>
      {headers.length === 0 ? (
        <p data-testid="api-auth-hint" className="text-[11px] text-muted-foreground">
          {authHint(auth)}
        </p>
      ) : (
        headers.map((h, i) => (
          <div key={i} className="flex items-center gap-2">
            <Input
              aria-label="Header"
              placeholder="Header"
              className="h-7 w-48 font-mono text-xs"
              value={h.key}
              onChange={(e) => edit(i, { key: e.target.value })}
            />
            <Input
              aria-label="Value"
              placeholder="Value"
              className="h-7 flex-1 font-mono text-xs"
              value={h.value}
              onChange={(e) => edit(i, { value: e.target.value })}
            />
            <button
              type="button"
              aria-label="Remove header"
              className="text-muted-foreground hover:text-red-600"
              onClick={() => onChange((all) => all.filter((_, j) => j !== i))}
            >
              ×
            </button>
          </div>
        ))
      )}
    </div>
  );
}
