import { useQuery } from "@tanstack/react-query";
import { FileWarning, X } from "lucide-react";
import { useState } from "react";
import { commandClient, queryKeys } from "../../api";

// A settings file that does not parse is ignored: every setting shows its
// default and saving is refused until the user repairs the file by hand.
export function SettingsFileBanner() {
  const { data: problem } = useQuery({
    queryKey: queryKeys.configFileProblem,
    queryFn: () => commandClient.configFileProblem(),
  });
  const [dismissed, setDismissed] = useState(false);
  if (!problem || dismissed) return null;
  return (
    <div
      role="alert"
      data-testid="settings-file-banner"
      className="flex shrink-0 items-start gap-2 border-b border-amber-500/30 bg-amber-500/10 px-3 py-1.5 text-xs text-amber-700 dark:text-amber-300"
    >
      <FileWarning className="mt-0.5 size-3.5 shrink-0" />
      <div className="flex-1">
        <p>
          config.toml cannot be read: every setting shows its default, and settings cannot be saved until the file is
          fixed.
        </p>
        <pre className="mt-1 whitespace-pre-wrap font-mono">{problem}</pre>
      </div>
      <button
        type="button"
        aria-label="Dismiss settings file banner"
        className="rounded p-0.5 opacity-70 hover:bg-amber-500/20 hover:opacity-100"
        onClick={() => setDismissed(true)}
      >
        <X className="size-3.5" />
      </button>
    </div>
  );
}
