// The page's one registry of event handlers. Backend events arrive here from
// the transport; events the page sends to itself are dispatched here too.

export interface BackendEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BackendEvent<T>) => void;
export type Unlisten = () => void;

export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  on<T>(event: string, handler: EventHandler<T>): Unlisten {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    // Each subscription gets its own wrapper so that the same handler
    // subscribed twice is also removed one subscription at a time.
    const entry: EventHandler = (e) => handler(e as BackendEvent<T>);
    set.add(entry);
    return () => {
      const current = this.handlers.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.handlers.delete(event);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    // A copy: handlers may unsubscribe (or subscribe) while we iterate.
    for (const handler of [...set]) {
      try {
        handler({ event, payload });
      } catch (err) {
        // One failing view must not keep the event from the others.
        console.error(`handler of ${event} failed`, err);
      }
    }
  }
}
