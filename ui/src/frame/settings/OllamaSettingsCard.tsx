// The local model server's settings: context window, keep-alive and address.
import { zodResolver } from "@hookform/resolvers/zod";
import { useMutation } from "@tanstack/react-query";
import { useState } from "react";
import { useForm } from "react-hook-form";
import { commandClient, type LocalModelsSettings } from "../../api";
import { Button } from "../../components/ui/button";
import { Field } from "../../components/ui/field";
import { Input } from "../../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../components/ui/select";
import { errorText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { CONTEXT_CHOICES, contextChoiceLabel, keepAliveChoices } from "./localModels";
import { SettingsCard } from "./SettingsRow";
import {
  ollamaSettingsForm,
  ollamaSettingsInput,
  ollamaSettingsSchema,
  type OllamaSettingsForm,
} from "./settingsForms";

export function OllamaSettingsCard({ settings, onSaved }: { settings: LocalModelsSettings; onSaved(): void }) {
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
    <SettingsCard testId="local-models-config" className="flex flex-col gap-3">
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
    </SettingsCard>
  );
}
