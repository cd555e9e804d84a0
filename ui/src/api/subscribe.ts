// How every view subscribes to an event: subscribe while shown, drop the
// subscription when gone, and drop at once a subscription that completes
// after its view has gone. A backend event is named by `backendEvents`
// (generated from the backend's event table), whose names carry their
// payload's type; a plain text names one of the page's own events.
import { useEffect, useRef } from "react";
import { listen as pageListen, type Listen } from "./bridge";
import type { BackendEvent, EventHandler } from "./events";
import type { EventName } from "./generated/events";

/**
 * Subscribes `handler` to `event` and returns the function that ends the
 * subscription. The handler is not called once that function has run, and
 * a failed subscription is ignored.
 */
export function subscribe<T>(event: EventName<T>, handler: EventHandler<T>, listen?: Listen): () => void;
/** An event the page sends itself, or the window's own; its payload is unknown. */
export function subscribe(event: string, handler: EventHandler, listen?: Listen): () => void;
export function subscribe<T>(event: string, handler: EventHandler<T>, listen: Listen = pageListen): () => void {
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

/** `listen` for a backend event, its handler typed by the event's name. */
export function listenTo<T>(listen: Listen, event: EventName<T>, handler: EventHandler<T>) {
  return listen<T>(event, handler);
}

/**
 * Subscribes while the calling component is mounted. A per-object event is
 * named with its object's id; a new name renews the subscription, and null
 * subscribes to nothing.
 */
export function useBackendEvent<T>(event: EventName<T> | null, handler: (event: BackendEvent<T>) => void): void;
/** One of the page's own events; its payload is unknown. */
export function useBackendEvent(event: string | null, handler: (event: BackendEvent) => void): void;
export function useBackendEvent<T>(event: string | null, handler: (event: BackendEvent<T>) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (event === null) return undefined;
    return subscribe(event, (e) => latest.current(e as BackendEvent<T>));
  }, [event]);
}
