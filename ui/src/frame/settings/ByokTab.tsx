import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, Eye, EyeOff, KeyRound, Trash2 } from "lucide-react";
import { zodResolver } from "@hookform/resolvers/zod";
import { useEffect, useState } from "react";
import { useForm } from "react-hook-form";
import { commandClient, queryKeys, type ByokProvider } from "../../api";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { cn } from "../../lib/cn";
import { errorText, rejectionText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { providerKeySchema, type ProviderKeyForm } from "./settingsForms";

const PROVIDERS: { provider: ByokProvider; label: string; placeholder: string }[] = [
  { provider: "anthropic", label: "Anthropic", placeholder: "sk-ant-…" },
  { provider: "openai", label: "OpenAI", placeholder: "sk-…" },
];

export function ByokTab() {
  const status = useQuery({
    queryKey: queryKeys.byokStatus,
    queryFn: () => commandClient.byokStatus(),
    refetchOnMount: "always",
  });
  const availability = useQuery({
    queryKey: queryKeys.backendAvailability,
    queryFn: () => commandClient.secretBackendAvailability(),
    staleTime: Number.POSITIVE_INFINITY,
  });
  const keychain = availability.data?.keyring;
  // The keys and the switch live in the keychain: without one, nothing here can be saved.
  const noKeychain = keychain !== undefined && keychain.status !== "ready";
  const s = status.data;
  return (
    <div data-testid="byok-tab" className="flex flex-col gap-3">
      <p className="text-xs leading-5 text-muted-foreground">
        Bring Your Own Key. Your key is stored in the macOS / Windows / Linux keychain on this machine and is sent
        through Velmora Cloud per request — the proxy strips it before forwarding to the upstream provider and never
        logs or persists it server-side.
      </p>
      {noKeychain ? (
        <p
          data-testid="byok-keychain-unavailable"
          role="status"
          className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs leading-5 text-amber-700 dark:text-amber-300"
        >
          The OS keychain is unavailable on this machine, so own provider keys cannot be stored here.
          {keychain.status === "needs_install" && keychain.hint ? ` ${keychain.hint}` : ""}
        </p>
      ) : null}
      <ProviderKeyModeCard
        useByok={s?.use_byok ?? false}
        anyKey={s ? s.anthropic || s.openai : false}
        loaded={!!s}
        disabled={noKeychain}
      />
      {PROVIDERS.map((p) => (
        <ProviderKeyRow key={p.provider} {...p} stored={s?.[p.provider] ?? false} disabled={noKeychain} />
      ))}
    </div>
  );
}

function ProviderKeyModeCard({
  useByok,
  anyKey,
  loaded,
  disabled,
}: {
  useByok: boolean;
  anyKey: boolean;
  loaded: boolean;
  disabled: boolean;
}) {
  const queryClient = useQueryClient();
  const change = useMutation({
    mutationFn: (value: boolean) => commandClient.byokSetUse(value),
    onSuccess: (_, value) => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.byokStatus });
      toastSuccess(value ? "Using your provider key" : "Using Velmora AI's keys");
    },
    onError: (err) => toastError("Couldn't switch mode", { description: errorText(err) }),
  });
  const choose = (value: boolean) => {
    if (value === useByok) return;
    change.mutate(value);
  };
  const modeButton = (value: boolean, label: string, testId: string) => (
    <Button
      size="sm"
      variant={useByok === value ? "default" : "outline"}
      aria-pressed={useByok === value}
      data-testid={testId}
      disabled={!loaded || change.isPending || (disabled && value)}
      onClick={() => choose(value)}
    >
      {label}
    </Button>
  );
  return (
    <section data-testid="byok-use-toggle" className="rounded-lg border bg-card/60 p-4">
      <h3 className="text-sm font-medium">Provider keys</h3>
      <p className="mt-1 text-xs leading-5 text-muted-foreground">
        Velmora AI's keys need nothing from you; your own keys bill the chat to your provider account.
      </p>
      <div className="mt-3 flex gap-2">
        {modeButton(false, "Use Velmora AI", "byok-use-toggle-velmora")}
        {modeButton(true, "Use BYOK", "byok-use-toggle-byok")}
      </div>
      {useByok && !anyKey ? (
        <p
          data-testid="byok-use-toggle-warning"
          role="status"
          className="mt-2 text-xs text-amber-700 dark:text-amber-300"
        >
          BYOK is selected, but no provider key is enrolled yet. Chat will fall back to Velmora AI's keys until you save
          one below.
        </p>
      ) : null}
    </section>
  );
}

function ProviderKeyRow({
  provider,
  label,
  stored,
  placeholder,
  disabled,
}: {
  provider: ByokProvider;
  label: string;
  stored: boolean;
  placeholder: string;
  disabled: boolean;
}) {
  const queryClient = useQueryClient();
  const form = useForm<ProviderKeyForm>({ resolver: zodResolver(providerKeySchema), defaultValues: { key: "" } });
  const value = form.watch("key");
  const [shown, setShown] = useState(false);
  const [saved, setSaved] = useState(false);
  const error = form.formState.errors.root?.message;
  const setError = (message: string | null) =>
    message === null ? form.clearErrors("root") : form.setError("root", { message });
  useEffect(() => {
    form.reset({ key: "" });
  }, [stored, form]);
  const refresh = () => void queryClient.invalidateQueries({ queryKey: queryKeys.byokStatus });
  const save = useMutation({
    mutationFn: (key: string) => commandClient.byokSetKey(provider, key),
    onMutate: () => setError(null),
    onSuccess: () => {
      form.reset({ key: "" });
      setSaved(true);
      refresh();
      toastSuccess(`${label} key saved`, { description: "Stored in the OS keychain; used per-request for chat." });
    },
    onError: (err) => {
      const text = rejectionText(err);
      setError(text);
      toastError(`Failed to save ${label} key`, { description: text });
    },
  });
  const clear = useMutation({
    mutationFn: () => commandClient.byokClearKey(provider),
    onMutate: () => setError(null),
    onSuccess: () => {
      refresh();
      toastSuccess(`${label} key cleared`);
    },
    onError: (err) => {
      const text = rejectionText(err);
      setError(text);
      toastError(`Failed to clear ${label} key`, { description: text });
    },
  });
  const showLabel = shown ? "Hide key" : "Show key";
  return (
    <section data-testid={`byok-row-${provider}`} className="rounded-lg border bg-card/60 p-4">
      <div className="flex items-center gap-2">
        <KeyRound className="size-4 text-muted-foreground" />
        <h3 className="text-sm font-medium">{label}</h3>
        <span
          data-testid={`byok-state-${provider}`}
          className={cn(
            "ml-auto flex items-center gap-1 text-xs",
            stored ? "text-emerald-600 dark:text-emerald-400" : "text-muted-foreground",
          )}
        >
          {stored ? (
            <>
              <Check className="size-3.5" /> Configured
            </>
          ) : (
            "Not configured"
          )}
        </span>
      </div>
      <div className="mt-3 flex items-center gap-2">
        <Input
          data-testid={`byok-input-${provider}`}
          type={shown ? "text" : "password"}
          autoComplete="off"
          spellCheck={false}
          placeholder={placeholder}
          disabled={disabled}
          className="font-mono"
          {...form.register("key")}
        />
        <Button
          variant="ghost"
          size="icon"
          aria-label={showLabel}
          title={showLabel}
          onClick={() => setShown((v) => !v)}
        >
          {shown ? <EyeOff /> : <Eye />}
        </Button>
        <Button
          size="sm"
          disabled={disabled || save.isPending || value.trim() === ""}
          onClick={() => void form.handleSubmit(({ key }) => save.mutate(key))()}
        >
          {save.isPending ? "Saving…" : "Save"}
        </Button>
        {stored ? (
          <Button
            variant="ghost"
            size="icon"
            aria-label={`Clear ${label} key`}
            title={`Clear ${label} key`}
            disabled={clear.isPending}
            onClick={() => clear.mutate()}
          >
            <Trash2 />
          </Button>
        ) : null}
      </div>
      {error ? (
        <p role="alert" className="mt-2 text-xs text-red-600 dark:text-red-400">
          {error}
        </p>
      ) : saved ? (
        <p className="mt-2 text-xs text-emerald-600 dark:text-emerald-400">Saved.</p>
      ) : null}
    </section>
  );
}
