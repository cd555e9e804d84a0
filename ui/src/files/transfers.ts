// Planning and starting transfers between a files tab's panes, and the texts
// of its questions.
import type { QueryClient } from "@tanstack/react-query";
import { commandClient, refreshDestination, type Direction, type OverwritePolicy, type TransferItem } from "../api";
import { rejectionText } from "../lib/errorText";
import { toastError } from "../lib/toast";
import { filesStore, isFinished, type FilesSide } from "../stores/files";

export interface TransferPlan {
  sessionId: string;
  deviceLabel: string;
  direction: Direction;
  destSide: FilesSide;
  destKey: string;
  items: TransferItem[];
  conflicts?: string[];
}

/** A transfer of `paths` from `from` into the other pane's folder; null when there is nothing to do. */
export function planTransfer(input: {
  sessionId: string;
  deviceLabel: string;
  ended: boolean;
  from: FilesSide;
  paths: readonly string[];
  destFolder: string | null;
}): TransferPlan | null {
  if (input.paths.length === 0 || input.ended || !input.destFolder) return null;
  const destSide: FilesSide = input.from === "local" ? "remote" : "local";
  return {
    sessionId: input.sessionId,
    deviceLabel: input.deviceLabel,
    direction: input.from === "local" ? "upload" : "download",
    destSide,
    destKey: input.destFolder,
    items: input.paths.map((source_path) => ({ source_path, dest_dir: input.destFolder! })),
  };
}

/** Queues the plan with `policy` and records where each transfer writes. */
export async function enqueuePlan(plan: TransferPlan, policy: OverwritePolicy, qc: QueryClient): Promise<void> {
  try {
    const tickets = await commandClient.filesEnqueue({
      session_id: plan.sessionId,
      direction: plan.direction,
      items: plan.items,
      policy,
    });
    const target = {
      side: plan.destSide,
      sessionId: plan.sessionId,
      destKey: plan.destKey,
      deviceLabel: plan.deviceLabel,
    };
    const store = filesStore.getState();
    store.recordTransferTargets(
      tickets.map((t) => t.id),
      target,
    );
    if (
      tickets.some((t) => {
        const p = store.transfers.get(t.id);
        return p !== undefined && isFinished(p);
      })
    )
      refreshDestination(target, qc);
  } catch (err) {
    toastError("Couldn't start the transfer", { description: rejectionText(err) });
  }
}

/** Asks the backend which destinations exist; the plan with its conflicts when some do, else queued at once. */
export async function startTransfer(plan: TransferPlan, qc: QueryClient): Promise<TransferPlan | null> {
  let conflicts: string[];
  try {
    conflicts = await commandClient.filesCheckConflicts({
      session_id: plan.sessionId,
      direction: plan.direction,
      items: plan.items,
    });
  } catch (err) {
    toastError("Couldn't start the transfer", { description: rejectionText(err) });
    return null;
  }
  if (conflicts.length > 0) return { ...plan, conflicts };
  await enqueuePlan(plan, "overwrite", qc);
  return null;
}

export function overwriteTitle(n: number): string {
  return n === 1 ? "1 item already exists" : `${n} items already exist`;
}

export function overwriteText(n: number, destination: string): string {
  return `${n === 1 ? "This name is" : "These names are"} already in use on ${destination}. Choose once for the whole transfer.`;
}

export interface DeleteTarget {
  name: string;
  isDir: boolean;
}

/** The title and text of the question before deleting `entries`. */
export function deleteQuestion(entries: readonly DeleteTarget[], side: FilesSide): { title: string; text: string } {
  const place = side === "remote" ? "on the device" : "on this computer";
  if (entries.length === 1) {
    const e = entries[0]!;
    return {
      title: `Delete "${e.name}"?`,
      text: e.isDir
        ? `Permanently deletes the folder "${e.name}" and all its contents ${place}. This cannot be undone.`
        : `Permanently deletes "${e.name}" ${place}. This cannot be undone.`,
    };
  }
  const folders = entries.filter((e) => e.isDir).length;
  let text = `Permanently deletes ${entries.length} items ${place}.`;
  if (folders === 1) text += " 1 of them is a folder and will be deleted with all their contents.";
  else if (folders > 1) text += ` ${folders} of them are folders and will be deleted with all their contents.`;
  return { title: `Delete ${entries.length} items?`, text: `${text} This cannot be undone.` };
}
