// A served page whose program stopped or restarted: nothing on it reaches a
// device any more, and a restarted program listens under a new address.
import { Unplug } from "lucide-react";
import { useEffect } from "react";
import { useBackendGone } from "../../api";
import { appStore } from "../../stores/appStore";

export function BackendGoneBanner() {
  const gone = useBackendGone();
  useEffect(() => {
    if (!gone) return;
    const store = appStore.getState();
    for (const tab of store.sessions) store.markSessionEnded(tab.sessionId);
  }, [gone]);
  if (!gone) return null;
  return (
    <div
      role="alert"
      data-testid="backend-gone-banner"
      className="flex shrink-0 items-center gap-2 border-b border-destructive/40 bg-destructive/10 px-3 py-1.5 text-xs text-red-700 dark:text-red-300"
    >
      <Unplug className="size-3.5 shrink-0" />
      <span className="flex-1">
        Disconnected from Velmora: the program serving this page has stopped or restarted, and the sessions shown here
        have ended. Open the address that <code>velmora --serve</code> prints when it starts; each start has a new
        address and access token.
      </span>
    </div>
  );
}
