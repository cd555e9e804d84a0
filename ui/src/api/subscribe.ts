// How every view subscribes to an event: subscribe while shown, drop the
// subscription when gone, and drop at once a subscription that completes
// after its view has gone.
import { useEffect, useRef } from "react";
import { listen as pageListen, type Listen } from "./bridge";
import type { BackendEvent, EventHandler } from "./events";

/**
 * Subscribes `handler` to `event` and returns the function that ends the
 * subscription. The handler is not called once that function has run, and
 * a failed subscription is ignored.
 */
export function subscribe<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  listen: Listen = pageListen,
): () => void {
  let gone = false;
  let unlisten: (() => void) | undefined;
  listen<T>(event, (e) => {
    if (!gone) handler(e);
  }).then(
    (u) => {
      if (gone) u();
      else unlisten = u;
    },
    () => {
      // Nothing to undo; the view simply gets no events.
    },
  );
  return () => {
    gone = true;
    unlisten?.();
    unlisten = undefined;
  };
}

/**
 * Subscribes while the calling component is mounted. A per-object event is
 * named with its object's id; a new name renews the subscription, and null
 * subscribes to nothing.
 */
export function useBackendEvent<T = unknown>(event: string | null, handler: (event: BackendEvent<T>) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (event === null) return undefined;
    return subscribe<T>(event, (e) => latest.current(e));
  }, [event]);
}
