// One custom endpoint: whether it answers, its token, and its edit and delete.
import { zodResolver } from "@hookform/resolvers/zod";
import { useMutation } from "@tanstack/react-query";
import { KeyRound, Pencil, Trash2 } from "lucide-react";
import { useState } from "react";
import { useForm } from "react-hook-form";
import { commandClient, type EndpointStatus, type LocalEndpointInfo } from "../../api";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { errorText } from "../../lib/errorText";
import { OLLAMA_SITE } from "../../lib/links";
import { toastError, toastSuccess } from "../../lib/toast";
import { ENDPOINT_KIND_LABELS, plural, withThousands } from "./localModels";
import { endpointTokenSchema, type EndpointTokenForm } from "./settingsForms";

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

export function LocalEndpointRow({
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
        <span className="rounded bg-muted px-1.5 text-[11px] text-muted-foreground">
          {ENDPOINT_KIND_LABELS[endpoint.kind]}
        </span>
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
