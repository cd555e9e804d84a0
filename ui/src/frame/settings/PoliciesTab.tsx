import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { commandClient, queryKeys } from "../../api";
import { errorText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { InfoField, NoteCard } from "./SettingsRow";
import { isMacPlatform } from "../../lib/platform";

const mono = (text: string) => <code className="font-mono text-foreground">{text}</code>;

export function PoliciesTab() {
  const queryClient = useQueryClient();
  const settings = useQuery({
    queryKey: queryKeys.policySettings,
    queryFn: () => commandClient.getPolicySettings(),
    refetchOnMount: "always",
  });
  const data = settings.data;
  const [dir, setDir] = useState("");
  useEffect(() => {
    if (data && !data.env_override) setDir(data.user_dir ?? "");
  }, [data]);

  const save = useMutation({
    mutationFn: (value: string | null) => commandClient.setUserPoliciesDir(value),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.policySettings });
      toastSuccess("Policy directory saved", { description: "Restart Velmora to load the change." });
    },
    onError: (err) => toastError("Couldn't save policy directory", { description: errorText(err) }),
  });

  return (
    <div data-testid="policies-tab" className="flex flex-col gap-4">
      <p className="text-sm leading-6 text-muted-foreground">
        <strong className="text-foreground">Bring Your Own Policy.</strong> Point Velmora at a folder of{" "}
        {mono("<vendor>.yaml")} files to add read-only commands to a built-in vendor or define your own (e.g.{" "}
        {mono("fortios")}). Your additions can never weaken a built-in block — config mode, write commands, and shell
        escapes stay blocked — and a custom vendor still requires per-command approval. The folder may live on a shared
        drive for team use. Changes apply on next launch.
      </p>
      {data?.env_override ? (
        <NoteCard tone="muted">
          Set by the {mono("VELMORA_USER_POLICIES")} environment variable:
          <div className="my-1 font-mono text-foreground">{data.user_dir}</div>
          Unset the variable to manage the folder here.
        </NoteCard>
      ) : (
        <div className="flex flex-col gap-1.5">
          <label htmlFor="policy-user-dir" className="text-sm font-medium">
            User policy folder
          </label>
          <div className="flex gap-2">
            <Input
              id="policy-user-dir"
              placeholder={isMacPlatform() ? "/Volumes/nas/velmora-policies" : "/mnt/nas/velmora-policies"}
              autoCapitalize="off"
              autoCorrect="off"
              spellCheck={false}
              value={dir}
              disabled={!data}
              onChange={(e) => setDir(e.target.value)}
            />
            <Button
              size="sm"
              disabled={!data || save.isPending}
              onClick={() => save.mutate(dir.trim() === "" ? null : dir.trim())}
            >
              Save
            </Button>
          </div>
          <p className="text-xs text-muted-foreground">Leave empty for none. Saved changes load on the next launch.</p>
        </div>
      )}
      <InfoField
        label="Loaded vendors"
        value={data && data.vendors.length > 0 ? data.vendors.join(", ") : "none"}
        mono
      />
      {data && data.warnings.length > 0 ? (
        <NoteCard>
          <div className="mb-1 font-semibold">Policy warnings ({data.warnings.length})</div>
          <ul className="mb-1 list-disc pl-4 font-mono">
            {data.warnings.map((w) => (
              <li key={w}>{w}</li>
            ))}
          </ul>
          The built-in policies still loaded; only the flagged user files were skipped or adjusted.
        </NoteCard>
      ) : null}
    </div>
  );
}
