import { describe, expect, it } from "vitest";
import { settled, track, type Tracked } from "../test/settle";
import type { Listen } from "./bridge";
import { EventHub } from "./events";
import { readWindowDragEvent, subscribeWindowDrag, type WindowDragEvent } from "./windowDrag";

describe("the window's drag notifications", () => {
  it.each([
    [
      "enter",
      { paths: ["/a b", "/c"], position: { x: 10, y: 20 } },
      { paths: ["/a b", "/c"], position: { x: 10, y: 20 } },
    ],
    ["drop", { paths: [], position: { x: 0, y: 0 } }, { paths: [], position: { x: 0, y: 0 } }],
    ["leave", null, {}],
    ["over", { paths: ["/a"], position: { x: "1", y: 2 } }, null],
    ["over", { paths: ["/a", 3], position: { x: 1, y: 2 } }, null],
    ["over", { paths: "/a", position: { x: 1, y: 2 } }, null],
    ["drop", { paths: ["/a"] }, null],
    ["drop", null, null],
  ] as const)("reads a %s payload %j", (type, payload, expected) => {
    expect(readWindowDragEvent(type, payload)).toEqual(expected === null ? null : { type, ...expected });
  });

  it("delivers the four notifications until the subscription ends, skipping malformed ones", async () => {
    const hub = new EventHub();
    const subscriptions: Tracked[] = [];
    const listen: Listen = (event, handler) => {
      const done = Promise.resolve(hub.on(event, handler));
      subscriptions.push(track(done));
      return done;
    };
    const seen: WindowDragEvent[] = [];
    const end = subscribeWindowDrag((e) => seen.push(e), listen);
    expect(subscriptions).toHaveLength(4);
    for (const s of subscriptions) await settled(s);
    hub.dispatch("window:drag-enter", { paths: ["/f"], position: { x: 1, y: 2 } });
    hub.dispatch("window:drag-over", { paths: ["/f"], position: { x: 3, y: 4 } });
    hub.dispatch("window:drag-over", { position: { x: 3, y: 4 } });
    hub.dispatch("window:drag-leave", null);
    hub.dispatch("window:drag-drop", { paths: ["/f"], position: { x: 5, y: 6 } });
    end();
    hub.dispatch("window:drag-drop", { paths: ["/g"], position: { x: 5, y: 6 } });
    expect(seen).toEqual([
      { type: "enter", paths: ["/f"], position: { x: 1, y: 2 } },
      { type: "over", paths: ["/f"], position: { x: 3, y: 4 } },
      { type: "leave" },
      { type: "drop", paths: ["/f"], position: { x: 5, y: 6 } },
    ]);
  });
});
