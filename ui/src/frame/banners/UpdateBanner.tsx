import { Download, Loader2 } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/ui/button";
import { STORAGE_KEYS } from "../../stores/preferences";
import { readKey, writeKey } from "../../stores/storage";
import { BannerCard } from "./BannerCard";
import { installText, showsUpdate } from "./bannerRules";
import { useInstallUpdate, useUpdateCheck } from "./updates";

export function UpdateBanner() {
  const { data: update } = useUpdateCheck();
  const [skipped, setSkipped] = useState(() => readKey(STORAGE_KEYS.updateSkippedVersion));
  const [later, setLater] = useState<string | null>(null);
  const { progress, install } = useInstallUpdate();

  if (!update || !showsUpdate(update.version, skipped, later)) return null;
  const busy = installText(progress);
  const remindLater = () => setLater(update.version);

  return (
    <BannerCard
      testId="update-banner"
      icon={<Download className="size-4 text-primary" />}
      title="Update available"
      closeLabel="Dismiss until next launch"
      onClose={busy === null ? remindLater : undefined}
    >
      <p className="mt-0.5 text-xs text-muted-foreground">Velmora {update.version} is ready to install.</p>
      {busy !== null ? (
        <div className="mt-2 flex items-center gap-2 text-xs text-muted-foreground">
          <Loader2 className="size-3.5 animate-spin" />
          {busy}
        </div>
      ) : (
        <>
          <div className="mt-2 flex gap-2">
            <Button size="xs" variant="outline" onClick={remindLater}>
              Later
            </Button>
            <Button size="xs" onClick={install}>
              Install &amp; Restart
            </Button>
          </div>
          <button
            type="button"
            data-testid="update-banner-skip"
            className="mt-1.5 text-[11px] text-muted-foreground underline-offset-2 hover:text-foreground hover:underline"
            onClick={() => {
              writeKey(STORAGE_KEYS.updateSkippedVersion, update.version);
              setSkipped(update.version);
            }}
          >
            Skip this version
          </button>
        </>
      )}
    </BannerCard>
  );
}
