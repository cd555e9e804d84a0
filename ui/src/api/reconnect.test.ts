import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { memoryStorage } from "../test/storage";
import type { KeyValueStore } from "../stores/storage";
import { connectPage } from "./bridge";
import { ANSWER_WITHIN_MS, ASK_FOR_MS, RECONNECT_RELOAD_KEY, RELOAD_GUARD_MS, reloadingToReconnect } from "./reconnect";
import { BACKEND_GONE_EVENT, type SocketLike } from "./socket";

const URL = "ws://127.0.0.1:4711/ipc?token=s3cret";

/** How a socket opened after the page's own answers. */
type Answer = "opens" | "refused" | "silent" | "throws";

class FakeSocket implements SocketLike {
  closed = false;
  onopen: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;
  constructor(
    readonly url: string,
    answer: Answer,
  ) {
    // A real socket answers later, never inside its constructor.
    if (answer === "opens") setTimeout(() => this.onopen?.(new Event("open")), 5);
    if (answer === "refused") setTimeout(() => this.drop(), 5);
  }
  send() {}
  close() {
    this.closed = true;
  }
  drop() {
    this.onclose?.({ code: 1006, reason: "" } as CloseEvent);
  }
}

/** The browser's WebSocket: the page's own socket first, then the ones that ask after it closed. */
function fakeSockets(answers: Answer[]) {
  const made: FakeSocket[] = [];
  const urls: string[] = [];
  class Socket extends FakeSocket {
    constructor(url: string) {
      const answer = urls.length === 0 ? "silent" : (answers.shift() ?? "refused");
      urls.push(url);
      if (answer === "throws") throw new SyntaxError("cannot open");
      super(url, answer);
      made.push(this);
    }
  }
  return {
    Socket,
    page: () => made[0]!,
    asked: () => made.slice(1),
    /** The address of every socket the page tried after its own, made or not. */
    tried: () => urls.slice(1),
  };
}

/** A served page on its socket, with what it did once the socket dropped. */
function servedPage(answers: Answer[], storage: KeyValueStore | null = memoryStorage()) {
  const sockets = fakeSockets(answers);
  const events: string[] = [];
  const reloads: boolean[] = [];
  const host = {
    location: {
      host: "127.0.0.1:4711",
      hash: "#token=s3cret",
      // Whether the page may leave without asking, as it reloads.
      reload: () => reloads.push(reloadingToReconnect()),
    },
    WebSocket: sockets.Socket,
    sessionStorage: storage ?? undefined,
  };
  connectPage(host, (event) => events.push(event));
  sockets.page().onopen?.(new Event("open"));
  return { sockets, events, reloads };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("a served page whose socket closed", () => {
  it.each<{ name: string; answers: Answer[]; storage?: () => KeyValueStore | null; reloads: boolean }>([
    { name: "the program answers at once", answers: ["opens"], reloads: true },
    {
      name: "the program answers after a few refusals",
      answers: ["refused", "throws", "silent", "opens"],
      reloads: true,
    },
    { name: "the program refuses every time", answers: [], reloads: false },
    { name: "the program never answers", answers: Array<Answer>(20).fill("silent"), reloads: false },
    { name: "no socket can be made", answers: Array<Answer>(20).fill("throws"), reloads: false },
    {
      name: "the last such reload was long ago",
      answers: ["opens"],
      storage: () => memoryStorage({ [RECONNECT_RELOAD_KEY]: String(Date.now() - RELOAD_GUARD_MS - 1) }),
      reloads: true,
    },
    {
      name: "the last such reload was just now",
      answers: ["opens"],
      storage: () => memoryStorage({ [RECONNECT_RELOAD_KEY]: String(Date.now() - 5_000) }),
      reloads: false,
    },
    {
      name: "the reload cannot be noted",
      answers: ["opens"],
      storage: () => memoryStorage({}, { failWrites: true }),
      reloads: false,
    },
    { name: "the tab has no session storage", answers: ["opens"], storage: () => null, reloads: false },
  ])("when $name, reloads: $reloads", ({ answers, storage, reloads }) => {
    const page = servedPage(answers, storage ? storage() : memoryStorage());
    page.sockets.page().drop();
    vi.advanceTimersByTime(ASK_FOR_MS + ANSWER_WITHIN_MS);

    expect(page.reloads).toEqual(reloads ? [true] : []);
    expect(page.events).toEqual(reloads ? [] : [BACKEND_GONE_EVENT]);
    for (const url of page.sockets.tried()) expect(url).toBe(URL);
    for (const socket of page.sockets.asked()) expect(socket.closed).toBe(true);
    // Asking goes at a bounded pace, and nothing more happens later.
    const tried = page.sockets.tried().length;
    expect(tried).toBeLessThanOrEqual(10);
    vi.advanceTimersByTime(10 * ASK_FOR_MS);
    expect(page.sockets.tried().length).toBe(tried);
    expect(page.reloads.length + page.events.length).toBe(1);
  });

  it.each<Answer>(["refused", "silent", "throws"])("asks again and again before it gives up when %s", (answer) => {
    const page = servedPage(Array<Answer>(20).fill(answer));
    page.sockets.page().drop();
    vi.advanceTimersByTime(ASK_FOR_MS / 2);
    expect(page.events).toEqual([]);
    expect(page.sockets.tried().length).toBeGreaterThan(1);
    vi.advanceTimersByTime(ASK_FOR_MS / 2 + ANSWER_WITHIN_MS);
    expect(page.events).toEqual([BACKEND_GONE_EVENT]);
    expect(page.sockets.tried().length).toBeGreaterThan(2);
  });

  it("reloads once, and the reloaded page whose socket closes again says its program is gone", () => {
    const storage = memoryStorage();
    const first = servedPage(["opens"], storage);
    first.sockets.page().drop();
    vi.advanceTimersByTime(ASK_FOR_MS);
    expect(first.reloads).toEqual([true]);

    vi.advanceTimersByTime(20_000);
    const reloaded = servedPage(["opens"], storage);
    reloaded.sockets.page().drop();
    expect(reloaded.events).toEqual([BACKEND_GONE_EVENT]);
    vi.advanceTimersByTime(ASK_FOR_MS + ANSWER_WITHIN_MS);
    expect(reloaded.sockets.tried()).toEqual([]);
    expect(reloaded.reloads).toEqual([]);
  });
});
