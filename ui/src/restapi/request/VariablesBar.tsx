// The values of the variables a request names: a field for each (a secret
// one hidden until shown), or the stored credential's placeholder.
import { useState } from "react";
import { Input } from "../../components/ui/input";
import { isSecretVariableName } from "../../lib/apiText";
import type { ApiSession } from "../../api";
import { builtinCollectionFor } from "../catalogue";
import { variableHint } from "../requestText";
import type { RequestVariables } from "./useRequestVariables";

function VariableRow({
  name,
  hint,
  variables,
  revealed,
  onReveal,
}: {
  name: string;
  hint: string | undefined;
  variables: RequestVariables;
  revealed: boolean;
  onReveal(): void;
}) {
  const { known, capturedNames, username } = variables;
  const secret = isSecretVariableName(name);
  const isCaptured = capturedNames.has(name);
  return (
    <div className="flex items-center gap-2 text-xs">
      <span className="w-36 shrink-0 truncate font-mono">{`{{${name}}}`}</span>
      {variables.isStoredCredential(name) ? (
        <>
          <span className="flex-1 rounded border border-dashed px-2 py-1 font-mono text-muted-foreground">
            {name === "username" ? username : "••••••••"}
          </span>
          <span
            className="rounded bg-muted px-1.5 py-0.5 text-[10px]"
            title="Filled from this controller's stored credential when the request is sent — the value never leaves the backend"
          >
            from stored credential
          </span>
        </>
      ) : (
        <>
          <Input
            aria-label={`Variable ${name}`}
            className="h-7 flex-1 font-mono text-xs"
            type={secret && !revealed ? "password" : "text"}
            placeholder={hint ?? "value"}
            value={Object.hasOwn(known, name) ? known[name] : ""}
            onChange={(e) => variables.setValue(name, e.target.value)}
          />
          {secret ? (
            <button type="button" className="text-[11px] text-primary" onClick={onReveal}>
              {revealed ? "Hide" : "Show"}
            </button>
          ) : null}
          {secret || isCaptured ? (
            <span
              className="rounded bg-muted px-1.5 py-0.5 text-[10px]"
              title={
                secret
                  ? "A credential — held in memory for this session only, never saved to disk"
                  : "Captured this session from a response — held in memory, not saved to disk"
              }
            >
              session
            </span>
          ) : null}
          {hint ? <span className="text-[11px] text-muted-foreground">from {hint}</span> : null}
        </>
      )}
    </div>
  );
}

export function VariablesBar({ variables, session }: { variables: RequestVariables; session: ApiSession | undefined }) {
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const { referenced, inline } = variables;
  const catalogue = session ? builtinCollectionFor(session.vendor, session.kind) : null;
  const hintOf = (name: string) => variableHint(name, session?.vendor, catalogue);
  if (referenced.length === 0 && inline.length === 0) return null;
  const toggle = (name: string) =>
    setRevealed((r) => {
      const next = new Set(r);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  return (
    <div className="flex flex-col gap-1.5 rounded-md border p-2" data-testid="api-variables-bar">
      {referenced.map((name) => (
        <VariableRow
          key={name}
          name={name}
          hint={hintOf(name)}
          variables={variables}
          revealed={revealed.has(name)}
          onReveal={() => toggle(name)}
        />
      ))}
      {inline.length > 0 ? (
        <p className="text-[11px] text-muted-foreground">
          Fill inline in the path: {inline.map((n) => `{${n}} — ${hintOf(n) ?? "an id"}`).join("  ·  ")}
        </p>
      ) : null}
      {referenced.length > 0 ? (
        <p className="text-[11px] text-muted-foreground">
          Tip: send a listing (e.g. List hosts), then highlight an id in the response and right-click → Set selection as
          variable.
        </p>
      ) : null}
    </div>
  );
}
