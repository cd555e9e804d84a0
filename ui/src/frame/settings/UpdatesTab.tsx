import { ExternalLink, RefreshCw } from "lucide-react";
import { frameworkClient } from "../../api";
import { RELEASES_PAGE } from "../../lib/links";
import { Button } from "../../components/ui/button";
import { cn } from "../../lib/cn";
import { installText } from "../banners/bannerRules";
import { updaterAvailable, useInstallUpdate, useUpdateCheck } from "../banners/updates";

function ReleasesButton() {
  return (
    <Button variant="outline" size="sm" onClick={() => void frameworkClient.openUrl(RELEASES_PAGE).catch(() => {})}>
      <ExternalLink /> Open releases page
    </Button>
  );
}

function UpdaterControls() {
  const check = useUpdateCheck();
  const { progress, install } = useInstallUpdate();
  const busy = installText(progress);
  const update = check.data ?? null;
  const status =
    busy ??
    (check.isFetching
      ? "Checking…"
      : check.isError
        ? "Couldn't check right now."
        : update
          ? `Update available: ${update.version}`
          : "You're on the latest version.");
  return (
    <>
      <p className="text-sm leading-6 text-muted-foreground">
        Velmora checks for updates automatically and installs them on your approval. When a new version is available you
        can install it right here, or from the prompt in the bottom-left corner — either way the app downloads the
        update, swaps itself, and restarts.
      </p>
      <div className="flex items-center gap-3">
        <Button
          size="sm"
          variant="outline"
          disabled={check.isFetching || busy !== null}
          onClick={() => void check.refetch()}
        >
          <RefreshCw className={cn(check.isFetching && "animate-spin")} /> Check for updates
        </Button>
        <span className="text-sm text-muted-foreground">{status}</span>
      </div>
      {update && busy === null ? (
        <Button size="sm" className="self-start" data-testid="settings-install-update" onClick={install}>
          Download &amp; Install {update.version}
        </Button>
      ) : null}
    </>
  );
}

export function UpdatesTab() {
  return (
    <div data-testid="updates-tab" className="flex flex-col gap-4">
      {updaterAvailable() ? (
        <UpdaterControls />
      ) : (
        <p className="text-sm leading-6 text-muted-foreground">
          Auto-update isn't available on Linux — Velmora installs from a .deb or .rpm package, so updates come from the
          releases page. Download the new package and install it over the current version; your connections, settings,
          and credentials are untouched.
        </p>
      )}
      <div>
        <ReleasesButton />
      </div>
    </div>
  );
}
