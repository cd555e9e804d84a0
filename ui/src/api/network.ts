import { useEffect, useState } from "react";
import { commandClient } from "./commands";
import { BACKEND_GONE_EVENT } from "./socket";
import { subscribe } from "./subscribe";
import { backendEvents } from "./generated/events";
import type { NetworkState } from "./generated/records";

/**
 * The backend's network state, "connected" until it says otherwise. An event
 * that arrives before the first answer wins over that answer.
 */
export function useNetworkState(): NetworkState {
  const [state, setState] = useState<NetworkState>("connected");
  useEffect(() => {
    let live = true;
    let heardEvent = false;
    const unsubscribe = subscribe(backendEvents.networkStateChanged, ({ payload }) => {
      const next = payload?.state;
      if (next !== "connected" && next !== "disconnected") return;
      heardEvent = true;
      setState(next);
    });
    commandClient.networkState().then(
      (answer) => {
        if (live && !heardEvent && (answer === "connected" || answer === "disconnected")) setState(answer);
      },
      () => {
        // Keeps the state it has.
      },
    );
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);
  return state;
}

/** Whether the served page lost its socket and its program no longer answers: it stopped or restarted. */
export function useBackendGone(): boolean {
  const [gone, setGone] = useState(false);
  useEffect(() => subscribe(BACKEND_GONE_EVENT, () => setGone(true)), []);
  return gone;
}
