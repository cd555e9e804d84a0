import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commandClient, queryKeys } from "../../api";
import { errorText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { SwitchButton } from "../../components/ui/switch-button";
import { NoteCard, SettingsRow } from "./SettingsRow";

export function NetworkTab() {
  const queryClient = useQueryClient();
  const settings = useQuery({
    queryKey: queryKeys.networkSettings,
    queryFn: () => commandClient.getNetworkSettings(),
    refetchOnMount: "always",
  });
  const change = useMutation({
    mutationFn: (enabled: boolean) => commandClient.setStrictTls(enabled),
    onSuccess: (_, enabled) => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.networkSettings });
      toastSuccess(enabled ? "Strict TLS enabled" : "Strict TLS disabled", {
        description: "Restart Velmora to apply the change.",
      });
    },
    onError: (err) => toastError("Couldn't update Strict TLS", { description: errorText(err) }),
  });
  const data = settings.data;

  return (
    <div data-testid="network-tab" className="flex flex-col gap-3">
      <SettingsRow
        title="Strict TLS"
        help={
          <>
            When <strong>off</strong> (default), Velmora trusts your operating system's certificate store, so it keeps
            working on networks that inspect TLS traffic — a corporate firewall's certificate installed in your system
            store is honored. When <strong>on</strong>, Velmora trusts only the built-in public certificate authorities
            and refuses any inspected connection. Changes apply on next launch.
          </>
        }
      >
        <SwitchButton
          checked={data?.strict_tls ?? false}
          disabled={!data || data.env_override || change.isPending}
          onToggle={() => data && change.mutate(!data.strict_tls)}
          label="Strict TLS"
          testId="network-strict-tls-toggle"
        />
      </SettingsRow>
      {data?.env_override ? (
        <NoteCard tone="muted">
          <span data-testid="network-env-override">
            Set by the <code className="font-mono text-foreground">VELMORA_STRICT_TLS</code> environment variable —
            unset it to manage Strict TLS here.
          </span>
        </NoteCard>
      ) : null}
      <NoteCard>
        <div className="mb-1 font-semibold">Inspected networks can read your AI traffic.</div>
        With Strict TLS off on a network that inspects TLS, the proxy can read the prompts Velmora sends to the AI (your
        device output) and, if you bring your own provider key (BYOK), that key. This is expected on a corporate-managed
        network; turn Strict TLS on to refuse it. Device SSH connections use a separate trust model and are unaffected.
      </NoteCard>
    </div>
  );
}
