// Whether the local model server answers, its version and the models it has.
import { useQueryClient, type UseQueryResult } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { queryKeys, type LocalModelsStatus } from "../../api";
import { Button } from "../../components/ui/button";
import { cn } from "../../lib/cn";
import { errorText } from "../../lib/errorText";
import { OLLAMA_SITE } from "../../lib/links";
import { modelSize, plural } from "./localModels";
import { Mono, SettingsCard } from "./SettingsRow";

export function OllamaStatusCard({ status }: { status: UseQueryResult<LocalModelsStatus> }) {
  const s = status.data;
  const queryClient = useQueryClient();
  const reachable = s?.reachable === true;
  return (
    <SettingsCard testId="ollama-status-card">
      <div className="flex items-center gap-2">
        <h3 className="text-sm font-medium">Ollama</h3>
        {reachable ? (
          <span className="text-xs text-emerald-600 dark:text-emerald-400">running · v{s.version}</span>
        ) : (
          <span className="text-xs text-muted-foreground">not detected</span>
        )}
        <Button
          variant="ghost"
          size="icon"
          className="ml-auto size-7"
          aria-label="Refresh Ollama status"
          disabled={status.isFetching}
          onClick={() => void queryClient.invalidateQueries({ queryKey: queryKeys.localModelsStatus })}
        >
          <RefreshCw className={cn("size-3.5", status.isFetching && "animate-spin")} />
        </Button>
      </div>
      {!reachable ? (
        <p className="mt-2 text-xs leading-5 text-muted-foreground">
          {s?.error ?? (status.error ? errorText(status.error) : "Checking…")} Install Ollama from {OLLAMA_SITE}, run{" "}
          <Mono>ollama serve</Mono> (the desktop app does this automatically), then refresh.
        </p>
      ) : (
        <>
          {!s.version_supported ? (
            <p className="mt-2 text-xs text-amber-700 dark:text-amber-300">
              This Ollama version predates model-capability discovery — update to 0.6.4 or newer so Velmora can tell
              which models support tools.
            </p>
          ) : null}
          <ul className="mt-2 flex flex-col gap-1 text-xs">
            {s.models.length === 0 ? (
              <li className="text-muted-foreground">
                No models installed yet — try <Mono>ollama pull qwen3:8b</Mono>.
              </li>
            ) : (
              s.models.map((m) => (
                <li key={m.id} data-testid={`ollama-model-${m.id}`} className="flex items-center gap-2">
                  <span className="font-mono">{m.name}</span>
                  {modelSize(m.size_bytes) ? (
                    <span className="text-muted-foreground">{modelSize(m.size_bytes)}</span>
                  ) : null}
                  {m.tools_capable ? (
                    <span className="rounded bg-emerald-500/15 px-1.5 text-emerald-700 dark:text-emerald-300">
                      tools
                    </span>
                  ) : (
                    <span className="rounded bg-muted px-1.5 text-muted-foreground">no tools — hidden from picker</span>
                  )}
                </li>
              ))
            )}
            {s.hidden_cloud_models.length > 0 ? (
              <li className="text-muted-foreground">
                {plural(s.hidden_cloud_models.length, "cloud-proxied model")} hidden ({s.hidden_cloud_models.join(", ")}
                ) — they run on {OLLAMA_SITE}, not your machine.
              </li>
            ) : null}
          </ul>
        </>
      )}
    </SettingsCard>
  );
}
