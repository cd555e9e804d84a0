import { QueryClient, QueryObserver, focusManager } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "./queryClient";
import { queryKeys } from "./queryKeys";

describe("query keys", () => {
  it.each([
    [queryKeys.sshKeyProbe(["/k1", "/k2"]), ["sshKeyProbe", ["/k1", "/k2"]]],
    [queryKeys.authProfileEnrolled("lab"), ["authProfileEnrolled", "lab"]],
    [queryKeys.secretEnrolled("lab"), ["secretEnrolled", "lab"]],
    [queryKeys.filesLocalDir(null), ["filesLocalDir", null]],
    [queryKeys.filesLocalDir("/home"), ["filesLocalDir", "/home"]],
    [queryKeys.filesRemoteDir("f1", "/etc"), ["filesRemoteDir", "f1", "/etc"]],
    [queryKeys.pcapRows("p1", null, 500), ["pcapRows", "p1", null, 500]],
    [queryKeys.pcapRows("p1", "tcp", 0), ["pcapRows", "p1", "tcp", 0]],
    [queryKeys.pcapDetail("p1", 7), ["pcapDetail", "p1", 7]],
    [queryKeys.pcapBytes("p1", 7), ["pcapBytes", "p1", 7]],
    [queryKeys.pcapOverview("p1"), ["pcapOverview", "p1"]],
    [queryKeys.pcapFindings("p1"), ["pcapFindings", "p1"]],
    [queryKeys.pcapFlows("p1"), ["pcapFlows", "p1"]],
    [queryKeys.pcapProtos("p1"), ["pcapProtos", "p1"]],
  ])("%j", (key, expected) => {
    expect(key).toStrictEqual(expected);
  });

  it("gives every kind of data a key that no other key starts with", () => {
    // Invalidating one key must never refetch another kind of data.
    const keys = Object.entries(queryKeys).map(([name, k]) => ({
      name,
      key: typeof k === "function" ? [(k as (...a: unknown[]) => readonly unknown[])("x", "y", 0)[0]] : [...k],
    }));
    for (const a of keys) {
      for (const b of keys) {
        if (a === b) continue;
        const prefix = a.key.every((part, i) => b.key[i] === part) && a.key.length <= b.key.length;
        expect(prefix, `${a.name} ${JSON.stringify(a.key)} vs ${b.name} ${JSON.stringify(b.key)}`).toBe(false);
      }
    }
  });
});

describe("query cache defaults", () => {
  afterEach(() => {
    vi.useRealTimers();
    focusManager.setFocused(undefined);
  });

  // What a view's query does: observe the key, fetching when it must.
  function mountView(client: QueryClient, queryFn: () => Promise<unknown>) {
    const observer = new QueryObserver(client, { queryKey: ["devices"], queryFn });
    const unmount = observer.subscribe(() => {});
    return { observer, unmount };
  }

  it("retries a failed fetch once", async () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    const queryFn = vi.fn(() => Promise.reject(new Error("inventory unreadable")));
    const view = mountView(client, queryFn);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(queryFn).toHaveBeenCalledTimes(2);
    expect(view.observer.getCurrentResult().error?.message).toBe("inventory unreadable");
    view.unmount();
  });

  it("serves fetched data for 30 s without fetching again", async () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    const queryFn = vi.fn(async () => ["core-1"]);
    const views = [mountView(client, queryFn)];
    await vi.advanceTimersByTimeAsync(0);
    expect(queryFn).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(29_000);
    views.push(mountView(client, queryFn));
    await vi.advanceTimersByTimeAsync(0);
    expect(queryFn).toHaveBeenCalledTimes(1);
    expect(views[1]!.observer.getCurrentResult().data).toEqual(["core-1"]);

    await vi.advanceTimersByTimeAsync(2_000);
    views.push(mountView(client, queryFn));
    await vi.advanceTimersByTimeAsync(0);
    expect(queryFn).toHaveBeenCalledTimes(2);
    for (const v of views) v.unmount();
  });

  it("does not fetch stale data again when the window regains focus", async () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    client.mount();
    const queryFn = vi.fn(async () => ["core-1"]);
    const view = mountView(client, queryFn);
    await vi.advanceTimersByTimeAsync(31_000);
    focusManager.setFocused(false);
    focusManager.setFocused(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(queryFn).toHaveBeenCalledTimes(1);
    view.unmount();
    client.unmount();
  });
});
