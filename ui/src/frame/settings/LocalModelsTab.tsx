import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { KeyRound, Pencil, Plus, RefreshCw, Trash2 } from "lucide-react";
import { zodResolver } from "@hookform/resolvers/zod";
import { useState, type ReactNode } from "react";
import { Controller, useForm } from "react-hook-form";
import {
  commandClient,
  queryKeys,
  useLocalModels,
  type EndpointStatus,
  type LocalEndpointInfo,
  type LocalEndpointKind,
  type LocalModelsSettings,
} from "../../api";
import { Button } from "../../components/ui/button";
import { Field } from "../../components/ui/field";
import { Input } from "../../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../components/ui/select";
import { SwitchButton } from "../../components/ui/switch-button";
import { cn } from "../../lib/cn";
import { errorText } from "../../lib/errorText";
import { OLLAMA_SITE } from "../../lib/links";
import { toastError, toastSuccess } from "../../lib/toast";
import {
  CONTEXT_CHOICES,
  contextChoiceLabel,
  followName,
  keepAliveChoices,
  modelSize,
  plural,
  withThousands,
} from "./localModels";
import { NoteCard } from "./SettingsRow";
import {
  emptyEndpointForm,
  endpointForm,
  endpointFormSchema,
  endpointTokenSchema,
  endpointToSave,
  ollamaSettingsForm,
  ollamaSettingsInput,
  ollamaSettingsSchema,
  type EndpointForm,
  type EndpointTokenForm,
  type OllamaSettingsForm,
} from "./settingsForms";

const KIND_LABELS: Record<LocalEndpointKind, string> = {
  ollama: "Ollama (native)",
  openai_compat: "OpenAI-compatible",
};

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

const Mono = ({ children }: { children: ReactNode }) => <code className="font-mono text-foreground">{children}</code>;

const Card = ({ testId, children, className }: { testId?: string; children: ReactNode; className?: string }) => (
  <section data-testid={testId} className={cn("rounded-lg border bg-card/60 p-4", className)}>
    {children}
  </section>
);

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
      <Card>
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
      </Card>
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

function OllamaStatusCard({ status }: { status: ReturnType<typeof useLocalModelsQueries>["status"] }) {
  const s = status.data;
  const queryClient = useQueryClient();
  const reachable = s?.reachable === true;
  return (
    <Card testId="ollama-status-card">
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
    </Card>
  );
}

function OllamaSettingsCard({ settings, onSaved }: { settings: LocalModelsSettings; onSaved(): void }) {
  // The fields start from the settings the card first saw.
  const [loaded] = useState(() => ollamaSettingsForm(settings));
  const form = useForm<OllamaSettingsForm>({ resolver: zodResolver(ollamaSettingsSchema), defaultValues: loaded });
  const { numCtx, keepAlive, baseUrl } = form.watch();
  const saved = ollamaSettingsForm(settings);
  const dirty = numCtx !== saved.numCtx || keepAlive !== saved.keepAlive || baseUrl !== saved.baseUrl;
  const save = useMutation({
    mutationFn: (values: OllamaSettingsForm) =>
      commandClient.setLocalModelsSettings(ollamaSettingsInput(settings, values)),
    onSuccess: () => {
      onSaved();
      toastSuccess("Local model settings saved", { description: "Applies to your next chat message." });
    },
    onError: (err) => toastError("Couldn't save local model settings", { description: errorText(err) }),
  });
  const contextChoices: number[] = [...CONTEXT_CHOICES];
  if (!contextChoices.includes(Number(numCtx))) contextChoices.push(Number(numCtx));

  return (
    <Card testId="local-models-config" className="flex flex-col gap-3">
      <h3 className="text-sm font-medium">Ollama settings</h3>
      <Field label="Context window (num_ctx)">
        <Select value={numCtx} onValueChange={(v) => form.setValue("numCtx", v)}>
          <SelectTrigger data-testid="local-num-ctx" aria-label="Context window (num_ctx)">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {contextChoices.map((n) => (
              <SelectItem key={n} value={String(n)}>
                {contextChoiceLabel(n)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Field>
      <Field label="Keep model loaded">
        <Select value={keepAlive} onValueChange={(v) => form.setValue("keepAlive", v)}>
          <SelectTrigger data-testid="local-keep-alive" aria-label="Keep model loaded">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {keepAliveChoices(loaded.keepAlive).map((v) => (
              <SelectItem key={v} value={v}>
                {v}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Field>
      <Field label="Server URL (loopback only)" htmlFor="local-base-url">
        <Input
          id="local-base-url"
          data-testid="local-base-url"
          className="font-mono"
          disabled={settings.env_override}
          {...form.register("baseUrl")}
        />
      </Field>
      <p className="text-xs leading-5 text-muted-foreground">
        Larger context windows survive longer investigations but use more memory — lower this if responses are very
        slow. Velmora refuses a conversation that would overflow the window instead of letting the model silently forget
        its instructions.
      </p>
      {dirty ? (
        <div>
          <Button
            size="sm"
            disabled={save.isPending}
            onClick={() => void form.handleSubmit((values) => save.mutate(values))()}
          >
            {save.isPending ? "Saving…" : "Save"}
          </Button>
        </div>
      ) : null}
    </Card>
  );
}

function LocalEndpointsCard({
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
  const [formOpen, setFormOpen] = useState(false);
  // The id of the endpoint the form edits; null: the form adds one.
  const [editing, setEditing] = useState<string | null>(null);
  const form = useForm<EndpointForm>({
    resolver: zodResolver(endpointFormSchema),
    defaultValues: emptyEndpointForm(newContext),
  });
  const kind = form.watch("kind");
  const closeForm = () => {
    setFormOpen(false);
    setEditing(null);
    form.reset(emptyEndpointForm(newContext));
  };
  const openForm = (endpoint: LocalEndpointInfo | null) => {
    setEditing(endpoint?.id ?? null);
    form.reset(endpoint ? endpointForm(endpoint) : emptyEndpointForm(newContext));
    setFormOpen(true);
  };
  const save = useMutation({
    mutationFn: (f: EndpointForm) => commandClient.localEndpointUpsert(endpointToSave(f)),
    onSuccess: () => {
      onChanged();
      closeForm();
      toastSuccess("Endpoint saved");
    },
    onError: (err) => toastError("Couldn't save endpoint", { description: errorText(err) }),
  });

  return (
    <Card testId="local-endpoints" className="flex flex-col gap-3">
      <div className="flex items-start gap-4">
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-medium">Custom endpoints</h3>
          <p className="mt-1 text-xs leading-5 text-muted-foreground">
            Remote Ollama or OpenAI-compatible servers (vLLM, LM Studio, llama.cpp, LiteLLM) on your own infrastructure.
            Off this machine, HTTPS is required — your OS trust store (including enterprise CAs) is honored.
            Conversation content goes to servers you list here, nowhere else.
          </p>
        </div>
        {!formOpen ? (
          <Button size="sm" variant="outline" data-testid="local-endpoint-add" onClick={() => openForm(null)}>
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
          onEdit={() => openForm(e)}
        />
      ))}
      {endpoints.length === 0 && !formOpen ? (
        <p className="text-xs text-muted-foreground">No custom endpoints configured.</p>
      ) : null}
      {formOpen ? (
        <form
          data-testid="endpoint-form"
          className="grid grid-cols-2 gap-3 rounded-md border p-3"
          onSubmit={(e) => void form.handleSubmit((f) => save.mutate(f))(e)}
        >
          <Field label="Name" htmlFor="endpoint-name">
            <Controller
              control={form.control}
              name="name"
              render={({ field }) => (
                <Input
                  id="endpoint-name"
                  data-testid="endpoint-name"
                  placeholder="Lab vLLM"
                  {...field}
                  onChange={(e) => {
                    const name = e.target.value;
                    const { id, name: before } = form.getValues();
                    if (editing === null) form.setValue("id", followName(id, before, name));
                    field.onChange(name);
                  }}
                />
              )}
            />
          </Field>
          <Field
            label="Id (a-z, 0-9, -)"
            htmlFor="endpoint-id"
            help={editing !== null ? "Chats name the endpoint by its id, so it stays as it is." : undefined}
          >
            <Input
              id="endpoint-id"
              data-testid="endpoint-id"
              placeholder="lab-vllm"
              className="font-mono"
              readOnly={editing !== null}
              {...form.register("id")}
            />
          </Field>
          <Field label="Kind">
            <Select value={kind} onValueChange={(k) => form.setValue("kind", k as LocalEndpointKind)}>
              <SelectTrigger data-testid="endpoint-kind" aria-label="Kind">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {(Object.keys(KIND_LABELS) as LocalEndpointKind[]).map((k) => (
                  <SelectItem key={k} value={k}>
                    {KIND_LABELS[k]}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </Field>
          <Field
            label="Context window (tokens)"
            htmlFor="endpoint-context"
            help={`The agent's instructions and tools fill part of the window before your first message; ${withThousands(newContext)} tokens leaves room for a conversation. Use the window the server runs with.`}
          >
            <Input
              id="endpoint-context"
              data-testid="endpoint-context"
              inputMode="numeric"
              {...form.register("context")}
            />
          </Field>
          <Field
            label={`Base URL${kind === "openai_compat" ? " (include /v1)" : ""}`}
            htmlFor="endpoint-url"
            className="col-span-2"
          >
            <Input
              id="endpoint-url"
              data-testid="endpoint-url"
              className="font-mono"
              placeholder={
                kind === "openai_compat" ? "https://gpu-box.lab.example:8000/v1" : "https://gpu-box.lab.example:11434"
              }
              {...form.register("baseUrl")}
            />
          </Field>
          <div className="col-span-2 flex gap-2">
            <Button type="submit" size="sm" data-testid="endpoint-save" disabled={save.isPending}>
              {editing !== null ? "Save changes" : "Save endpoint"}
            </Button>
            <Button type="button" size="sm" variant="outline" onClick={closeForm}>
              Cancel
            </Button>
          </div>
        </form>
      ) : null}
    </Card>
  );
}

/** A call on one endpoint that refreshes everything and reports its outcome in a toast. */
function useEndpointCall(call: () => Promise<void>, onChanged: () => void, success: string, failure: string) {
  return useMutation({
    mutationFn: call,
    onSuccess: () => {
      onChanged();
      toastSuccess(success);
    },
    onError: (err) => toastError(failure, { description: errorText(err) }),
  });
}

function LocalEndpointRow({
  endpoint,
  status,
  onChanged,
  onEdit,
}: {
  endpoint: LocalEndpointInfo;
  status: EndpointStatus | undefined;
  onChanged(): void;
  onEdit(): void;
}) {
  const [editing, setEditing] = useState(false);
  const tokenForm = useForm<EndpointTokenForm>({
    resolver: zodResolver(endpointTokenSchema),
    defaultValues: { token: "" },
  });
  const setTokenCall = useMutation({
    mutationFn: (value: string) => commandClient.localEndpointSetToken(endpoint.id, value),
    onSuccess: () => {
      tokenForm.reset({ token: "" });
      setEditing(false);
      onChanged();
      toastSuccess("Token stored in the OS keychain", {
        description: "Sent only to this endpoint, as an Authorization header.",
      });
    },
    onError: (err) => toastError("Couldn't store the token", { description: errorText(err) }),
  });
  const clearToken = useEndpointCall(
    () => commandClient.localEndpointClearToken(endpoint.id),
    onChanged,
    "Token removed",
    "Couldn't remove the token",
  );
  const remove = useEndpointCall(
    () => commandClient.localEndpointDelete(endpoint.id),
    onChanged,
    "Endpoint removed",
    "Couldn't remove endpoint",
  );

  return (
    <div data-testid={`endpoint-row-${endpoint.id}`} className="rounded-md border px-3 py-2">
      <div className="flex items-center gap-2 text-sm">
        <span className="font-medium">{endpoint.name}</span>
        <span className="rounded bg-muted px-1.5 text-[11px] text-muted-foreground">{KIND_LABELS[endpoint.kind]}</span>
        {status ? (
          status.reachable ? (
            <span className="text-xs text-emerald-600 dark:text-emerald-400">
              reachable · {plural(status.models.length, "model")}
            </span>
          ) : (
            <span className="text-xs text-amber-600 dark:text-amber-400" title={status.error ?? undefined}>
              unreachable
            </span>
          )
        ) : null}
        <Button
          variant="ghost"
          size="sm"
          className="ml-auto h-7"
          data-testid={`endpoint-token-button-${endpoint.id}`}
          onClick={() => setEditing((e) => !e)}
        >
          <KeyRound /> {endpoint.has_token ? "Token set" : "Token"}
        </Button>
        <Button variant="ghost" size="icon" className="size-7" aria-label={`Edit ${endpoint.name}`} onClick={onEdit}>
          <Pencil className="size-3.5" />
        </Button>
        <Button
          variant="ghost"
          size="icon"
          className="size-7"
          aria-label={`Delete ${endpoint.name}`}
          onClick={() => remove.mutate()}
        >
          <Trash2 className="size-3.5" />
        </Button>
      </div>
      <div className="mt-0.5 font-mono text-xs text-muted-foreground">
        {endpoint.base_url} · {withThousands(endpoint.context_length)} tokens
      </div>
      {status && status.hidden_cloud_models.length > 0 ? (
        <p className="mt-1 text-xs text-muted-foreground">
          {plural(status.hidden_cloud_models.length, "cloud-proxied model")} hidden — they run on {OLLAMA_SITE}.
        </p>
      ) : null}
      {editing ? (
        <div className="mt-2 flex items-center gap-2">
          <Input
            type="password"
            autoComplete="off"
            data-testid={`endpoint-token-${endpoint.id}`}
            placeholder="Bearer token (write-only)"
            {...tokenForm.register("token")}
          />
          <Button
            size="sm"
            disabled={setTokenCall.isPending}
            onClick={() => void tokenForm.handleSubmit(({ token }) => setTokenCall.mutate(token))()}
          >
            Save
          </Button>
          {endpoint.has_token ? (
            <Button size="sm" variant="outline" onClick={() => clearToken.mutate()}>
              Clear
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
