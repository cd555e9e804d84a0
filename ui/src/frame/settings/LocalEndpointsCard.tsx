// The custom endpoints: their rows, the add button and the form.
import { Plus } from "lucide-react";
import type { EndpointStatus, LocalEndpointInfo } from "../../api";
import { Button } from "../../components/ui/button";
import { EndpointEditor, useEndpointEditor } from "./EndpointEditor";
import { LocalEndpointRow } from "./LocalEndpointRow";
import { SettingsCard } from "./SettingsRow";

export function LocalEndpointsCard({
  newContext,
  endpoints,
  statuses,
  onChanged,
}: {
  newContext: number;
  endpoints: LocalEndpointInfo[];
  statuses: EndpointStatus[];
  onChanged(): void;
}) {
  const editor = useEndpointEditor(newContext, onChanged);
  return (
    <SettingsCard testId="local-endpoints" className="flex flex-col gap-3">
      <div className="flex items-start gap-4">
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-medium">Custom endpoints</h3>
          <p className="mt-1 text-xs leading-5 text-muted-foreground">
            Remote Ollama or OpenAI-compatible servers (vLLM, LM Studio, llama.cpp, LiteLLM) on your own infrastructure.
            Off this machine, HTTPS is required — your OS trust store (including enterprise CAs) is honored.
            Conversation content goes to servers you list here, nowhere else.
          </p>
        </div>
        {!editor.formOpen ? (
          <Button size="sm" variant="outline" data-testid="local-endpoint-add" onClick={() => editor.open(null)}>
            <Plus /> Add
          </Button>
        ) : null}
      </div>
      {endpoints.map((e) => (
        <LocalEndpointRow
          key={e.id}
          endpoint={e}
          status={statuses.find((s) => s.id === e.id)}
          onChanged={onChanged}
          onEdit={() => editor.open(e)}
        />
      ))}
      {endpoints.length === 0 && !editor.formOpen ? (
        <p className="text-xs text-muted-foreground">No custom endpoints configured.</p>
      ) : null}
      {editor.formOpen ? <EndpointEditor editor={editor} newContext={newContext} /> : null}
    </SettingsCard>
  );
}
