// The Local models tab: its switch, its notes, and the server's status,
// settings and custom endpoints while it is on.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commandClient, queryKeys, useLocalModels, type LocalModelsSettings } from "../../api";
import { SwitchButton } from "../../components/ui/switch-button";
import { errorText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { LocalEndpointsCard } from "./LocalEndpointsCard";
import { OllamaSettingsCard } from "./OllamaSettingsCard";
import { OllamaStatusCard } from "./OllamaStatusCard";
import { Mono, NoteCard, SettingsCard } from "./SettingsRow";

function useLocalModelsQueries() {
  const { settings, status, endpointStatus } = useLocalModels();
  const endpoints = useQuery({
    queryKey: queryKeys.localEndpoints,
    queryFn: () => commandClient.localEndpointsList(),
    staleTime: 15_000,
  });
  return { settings, status, endpoints, endpointStatus };
}

function useRefreshAll() {
  const queryClient = useQueryClient();
  return () => {
    for (const queryKey of [
      queryKeys.localModelsSettings,
      queryKeys.localModelsStatus,
      queryKeys.localEndpointsStatus,
      queryKeys.localEndpoints,
    ]) {
      void queryClient.invalidateQueries({ queryKey });
    }
  };
}

export function LocalModelsTab() {
  const { settings, status, endpoints, endpointStatus } = useLocalModelsQueries();
  const refreshAll = useRefreshAll();
  const data = settings.data;
  const toggle = useMutation({
    mutationFn: (s: LocalModelsSettings) =>
      commandClient.setLocalModelsSettings({
        enabled: !s.enabled,
        baseUrl: s.base_url,
        numCtx: s.num_ctx,
        keepAlive: s.keep_alive,
      }),
    onSuccess: (_, s) => {
      refreshAll();
      toastSuccess(s.enabled ? "Local models disabled" : "Local models enabled", {
        description: "Applies to your next chat message — no restart needed.",
      });
    },
    onError: (err) => toastError("Couldn't update local models", { description: errorText(err) }),
  });

  return (
    <div data-testid="local-models-tab" className="flex flex-col gap-3">
      <SettingsCard>
        <div className="flex items-start gap-4">
          <div className="min-w-0 flex-1">
            <h3 className="text-sm font-medium">Bring Your Own Model</h3>
            <p className="mt-1 text-xs leading-5 text-muted-foreground">
              Chat with models running on <strong>your own hardware</strong> — Ollama on this machine, or a self-hosted
              endpoint you configure below. Conversations with local models never touch Velmora's cloud, and proposed
              commands still go through the policy gate and your explicit approval.
            </p>
          </div>
          <SwitchButton
            checked={data?.enabled ?? false}
            disabled={!data || toggle.isPending}
            onToggle={() => data && toggle.mutate(data)}
            label="Local models"
            testId="local-models-toggle"
          />
        </div>
      </SettingsCard>
      {data?.warning ? <NoteCard>{data.warning}</NoteCard> : null}
      {data?.env_override ? (
        <NoteCard tone="muted">
          The server URL is set by the <Mono>VELMORA_LOCAL_MODELS_URL</Mono> environment variable — unset it to manage
          the URL here.
        </NoteCard>
      ) : null}
      {data?.enabled ? (
        <>
          <OllamaStatusCard status={status} />
          <OllamaSettingsCard settings={data} onSaved={refreshAll} />
          <LocalEndpointsCard
            newContext={data.new_endpoint_context_length}
            endpoints={endpoints.data ?? []}
            statuses={endpointStatus.data ?? []}
            onChanged={refreshAll}
          />
          <NoteCard tone="muted">
            <div className="mb-1 font-semibold text-foreground">Choosing a model</div>
            The agent needs <strong>tool calling</strong>, so only tool-capable models appear in the chat picker. Small
            models propose weaker investigations — 8B parameters and up from a recent tool-tuned family (Qwen, Gemma,
            gpt-oss) is a practical floor. Pull one with e.g. <Mono>ollama pull qwen3:8b</Mono>. Local model quality
            varies; the approval gate is what keeps your network safe either way.
          </NoteCard>
        </>
      ) : null}
    </div>
  );
}
