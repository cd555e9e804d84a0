import { describe, expect, it, vi } from "vitest";
import { settled, track, until, type Tracked } from "../test/settle";
import type { Listen } from "./bridge";
import { EventHub, type BackendEvent } from "./events";
import { subscribe } from "./subscribe";

// A listen whose subscriptions complete only when the test says so.
function slowListen() {
  const hub = new EventHub();
  const completions: (() => void)[] = [];
  const unlistened = vi.fn();
  const listen: Listen = (event, handler) =>
    new Promise((resolve) => {
      completions.push(() => {
        const off = hub.on(event, handler);
        resolve(() => {
          unlistened();
          off();
        });
      });
    });
  return { hub, listen, unlistened, complete: () => completions.shift()!() };
}

describe("view subscriptions", () => {
  it("delivers events from completion until disposal", async () => {
    const { hub, listen, unlistened, complete } = slowListen();
    const seen: BackendEvent[] = [];
    const dispose = subscribe("console:plug", (e) => seen.push(e), listen);
    complete();
    hub.dispatch("console:plug", { added: { port: "/dev/ttyUSB0" } });
    dispose();
    hub.dispatch("console:plug", { removed: { port: "/dev/ttyUSB0" } });

    expect(seen).toEqual([{ event: "console:plug", payload: { added: { port: "/dev/ttyUSB0" } } }]);
    await until(() => unlistened.mock.calls.length > 0, "the unsubscribe");
    expect(unlistened).toHaveBeenCalledTimes(1);
  });

  it("drops a subscription that completes after its view has gone", async () => {
    const { hub, listen, unlistened, complete } = slowListen();
    const handler = vi.fn();
    const dispose = subscribe("chat:c1:text-delta", handler, listen);
    dispose();
    complete();
    await until(() => unlistened.mock.calls.length > 0, "the late subscription to be dropped");
    hub.dispatch("chat:c1:text-delta", { delta: "hi" });

    expect(unlistened).toHaveBeenCalledTimes(1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("never calls the handler after disposal, even before the unsubscribe lands", async () => {
    // A handler registered under a name that outlives the dispose call.
    const hub = new EventHub();
    const subscriptions: Tracked[] = [];
    const listen: Listen = (event, handler) => {
      hub.on(event, handler);
      const done = Promise.resolve(() => {});
      subscriptions.push(track(done));
      return done;
    };
    const handler = vi.fn();
    const dispose = subscribe("pty:s1:closed", handler, listen);
    await settled(subscriptions[0]!);
    dispose();
    hub.dispatch("pty:s1:closed", { session_id: "s1", reason: "remote closed the channel" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("ignores a failed subscription", async () => {
    const subscriptions: Tracked[] = [];
    const listen: Listen = () => {
      const refused = Promise.reject(new Error("cannot subscribe"));
      subscriptions.push(track(refused));
      return refused;
    };
    const dispose = subscribe("menu:about", () => {}, listen);
    await settled(subscriptions[0]!);
    expect(() => dispose()).not.toThrow();
  });
});
