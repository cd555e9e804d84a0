import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commandClient, queryKeys, type DeveloperSettings } from "../../api";
import { errorText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { Button } from "../../components/ui/button";
import { SwitchButton } from "../../components/ui/switch-button";
import { cn } from "../../lib/cn";
import { pickFolder } from "./pickFolder";
import { SettingsRow } from "./SettingsRow";

type Change = Partial<Pick<DeveloperSettings, "log_to_file" | "log_dir" | "log_level">>;

const NEVER_WRITTEN = [
  "Passwords, keys, passphrases, and API tokens of any kind",
  "SSH host keys and the contents of your known-hosts file",
  "Terminal output, command text, and packet contents",
  "Anything you send to or receive from an AI model",
];

export function DevelopersTab() {
  const queryClient = useQueryClient();
  const settings = useQuery({
    queryKey: queryKeys.developerSettings,
    queryFn: () => commandClient.developerSettings(),
    staleTime: 30_000,
  });
  const data = settings.data;
  const save = useMutation({
    mutationFn: (change: Change) => {
      const current = data!;
      return commandClient.setDeveloperSettings(
        change.log_to_file ?? current.log_to_file,
        change.log_dir ?? current.log_dir,
        change.log_level ?? current.log_level,
      );
    },
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.developerSettings });
      toastSuccess("Diagnostics saved", { description: "Restart Velmora for the change to take effect." });
    },
    onError: (err) => toastError("Couldn't save diagnostics settings", { description: errorText(err) }),
  });
  const apply = (change: Change) => {
    if (!data || save.isPending) return;
    save.mutate(change);
  };
  const chooseFolder = async () => {
    const dir = await pickFolder("Couldn't save diagnostics settings");
    if (dir !== null) apply({ log_dir: dir });
  };
  const levels = data?.verbose_available ? ["info", "debug", "trace"] : ["info"];
  const disabled = !data || save.isPending;

  return (
    <div data-testid="developers-tab" className="flex flex-col gap-3">
      <p className="text-sm leading-6 text-muted-foreground">
        Writes a diagnostic log to a file so a problem on a machine we cannot reach can still be diagnosed. Off unless
        you turn it on, and it applies from the next launch.
      </p>
      <SettingsRow
        title="Log to a file"
        help={<>Keeps {7} days of daily files, so leaving it on cannot fill a disk.</>}
      >
        <SwitchButton
          checked={data?.log_to_file ?? false}
          disabled={disabled}
          onToggle={() => data && apply({ log_to_file: !data.log_to_file })}
          label="Log to a file"
          testId="developers-log-toggle"
        />
      </SettingsRow>
      <SettingsRow
        title="Log folder"
        help={
          <span data-testid="developers-log-dir" className="break-all font-mono text-[11px] text-foreground/80">
            {data?.log_dir ?? "Loading…"}
          </span>
        }
      >
        <Button size="sm" variant="outline" disabled={disabled} onClick={() => void chooseFolder()}>
          Choose…
        </Button>
        <Button
          size="sm"
          variant="ghost"
          disabled={!data}
          onClick={() =>
            void commandClient
              .openLogDir()
              .catch((err: unknown) => toastError("Couldn't open the log folder", { description: errorText(err) }))
          }
        >
          Open
        </Button>
      </SettingsRow>
      <SettingsRow
        title="Detail"
        help={
          data && !data.verbose_available
            ? "Release builds record what Velmora did and what the operating system said back. The deeper levels describe how Velmora is built rather than what went wrong, so they are limited to development builds."
            : undefined
        }
      >
        <div className="flex rounded-md border p-0.5">
          {levels.map((level) => (
            <button
              key={level}
              type="button"
              data-testid={`developers-level-${level}`}
              aria-pressed={data?.log_level === level}
              disabled={disabled}
              onClick={() => apply({ log_level: level })}
              className={cn(
                "rounded px-3 py-1 font-mono text-xs transition-colors disabled:opacity-50",
                data?.log_level === level
                  ? "bg-primary text-primary-foreground"
                  : "text-muted-foreground hover:text-foreground",
              )}
            >
              {level}
            </button>
          ))}
        </div>
      </SettingsRow>
      <SettingsRow
        title="What is never written"
        help={
          <>
            <ul className="my-1 list-disc pl-4">
              {NEVER_WRITTEN.map((item) => (
                <li key={item}>{item}</li>
              ))}
            </ul>
            The log records that an operation happened, when, and whether it failed — not the data it carried.
          </>
        }
      />
    </div>
  );
}
