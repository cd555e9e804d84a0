import { QueryClient } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { filesStore } from "../stores/files";
import type { Listen } from "./bridge";
import type { EventHandler } from "./events";
import { startTransferListener } from "./files";
import type { TransferProgress } from "./generated/records";
import { queryKeys } from "./queryKeys";

const reset = () =>
  filesStore.setState({
    transfers: new Map(),
    transferTargets: {},
    transferListenerStarted: false,
    transferListenerReady: false,
  });

describe("startTransferListener", () => {
  afterEach(reset);

  it("subscribes once, is ready when subscribed, and refreshes a finished transfer's destination", async () => {
    reset();
    let handler: EventHandler<TransferProgress> | undefined;
    let resolve: (() => void) | undefined;
    const listen = vi.fn(
      (_event: string, h: EventHandler<never>) =>
        new Promise<() => void>((r) => {
          handler = h as EventHandler<TransferProgress>;
          resolve = () => r(() => undefined);
        }),
    ) as unknown as Listen;
    const qc = new QueryClient();
    const invalidate = vi.spyOn(qc, "invalidateQueries");
    startTransferListener(listen, qc);
    startTransferListener(listen, qc);
    expect(listen).toHaveBeenCalledTimes(1);
    expect(filesStore.getState().transferListenerReady).toBe(false);
    resolve!();
    await vi.waitFor(() => expect(filesStore.getState().transferListenerReady).toBe(true));

    filesStore.getState().recordTransferTargets(["t1"], {
      side: "remote",
      sessionId: "s",
      destKey: "/in",
      deviceLabel: "lab",
    });
    const update = (state: TransferProgress["state"]): TransferProgress => ({
      session_id: "s",
      id: "t1",
      direction: "upload",
      state,
      name: "f",
      bytes_done: 1,
      bytes_total: 2,
      files_done: 0,
      files_total: 1,
      rate_bps: null,
      skipped: 0,
      warnings: [],
      error: null,
    });
    handler!({ event: "files:transfer:update", payload: update("running") });
    expect(invalidate).not.toHaveBeenCalled();
    handler!({ event: "files:transfer:update", payload: update("done") });
    expect(invalidate).toHaveBeenCalledWith({ queryKey: queryKeys.filesRemoteDir("s", "/in") });
    expect(filesStore.getState().transfers.get("t1")?.state).toBe("done");
  });

  it("clears both marks when subscribing fails, so that a later call tries again", async () => {
    reset();
    const listen = vi.fn(() => Promise.reject(new Error("no bridge"))) as unknown as Listen;
    startTransferListener(listen, new QueryClient());
    await vi.waitFor(() => expect(filesStore.getState().transferListenerStarted).toBe(false));
    expect(filesStore.getState().transferListenerReady).toBe(false);
    startTransferListener(listen, new QueryClient());
    expect(listen).toHaveBeenCalledTimes(2);
  });
});
