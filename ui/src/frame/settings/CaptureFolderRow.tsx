import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commandClient, queryKeys } from "../../api";
import { errorText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { Button } from "../../components/ui/button";
import { pickFolder } from "./pickFolder";
import { SettingsRow } from "./SettingsRow";

export function CaptureFolderRow() {
  const queryClient = useQueryClient();
  const effective = useQuery({ queryKey: queryKeys.pcapCapturesDir, queryFn: () => commandClient.pcapCapturesDir() });
  const configured = useQuery({
    queryKey: queryKeys.pcapConfiguredDir,
    queryFn: () => commandClient.pcapConfiguredDir(),
  });
  const store = useMutation({
    mutationFn: (dir: string | null) => commandClient.setPcapDir(dir),
    onSuccess: (_, dir) => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.pcapCapturesDir });
      void queryClient.invalidateQueries({ queryKey: queryKeys.pcapConfiguredDir });
      toastSuccess(dir === null ? "Capture folder reset" : "Capture folder saved", {
        description: "New captures are written here. Existing files are left where they are.",
      });
    },
    onError: (err) => toastError("Couldn't set the capture folder", { description: errorText(err) }),
  });
  const choose = async () => {
    const dir = await pickFolder("Couldn't set the capture folder");
    if (dir !== null) store.mutate(dir);
  };

  return (
    <SettingsRow
      testId="general-capture-folder-row"
      title="Capture folder"
      help={
        <>
          <div className="mb-1 break-all font-mono text-[11px] text-foreground/80">
            {effective.data ?? (effective.isError ? `Unknown: ${errorText(effective.error)}` : "Loading…")}
          </div>
          Where packet captures are written. Captures rotate up to a 2 GB ceiling each, so a volume with room is worth
          choosing.
        </>
      }
    >
      <Button size="sm" variant="outline" disabled={store.isPending} onClick={() => void choose()}>
        Choose…
      </Button>
      <Button
        size="sm"
        variant="ghost"
        disabled={store.isPending || configured.data == null}
        onClick={() => store.mutate(null)}
      >
        Reset
      </Button>
    </SettingsRow>
  );
}
