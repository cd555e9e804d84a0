import { CloudOff, X } from "lucide-react";
import { useEffect, useState } from "react";
import { STORAGE_KEYS } from "../../stores/preferences";
import { readKey, removeKey, writeKey } from "../../stores/storage";
import { useNetworkState } from "../../api";

export function OfflineBanner() {
  const network = useNetworkState();
  const [dismissed, setDismissed] = useState(() => readKey(STORAGE_KEYS.offlineBannerDismissed) === "true");

  useEffect(() => {
    if (network !== "connected") return;
    // Reachable again: a later outage shows the banner anew.
    removeKey(STORAGE_KEYS.offlineBannerDismissed);
    setDismissed(false);
  }, [network]);

  if (network === "connected" || dismissed) return null;
  return (
    <div
      role="status"
      data-testid="offline-banner"
      className="flex shrink-0 items-center gap-2 border-b border-amber-500/30 bg-amber-500/10 px-3 py-1.5 text-xs text-amber-700 dark:text-amber-300"
    >
      <CloudOff className="size-3.5 shrink-0" />
      <span className="flex-1">Velmora Cloud unreachable — cloud chat unavailable, lab access still works.</span>
      <button
        type="button"
        aria-label="Dismiss offline banner"
        className="rounded p-0.5 opacity-70 hover:bg-amber-500/20 hover:opacity-100"
        onClick={() => {
          writeKey(STORAGE_KEYS.offlineBannerDismissed, "true");
          setDismissed(true);
        }}
      >
        <X className="size-3.5" />
      </button>
    </div>
  );
}
