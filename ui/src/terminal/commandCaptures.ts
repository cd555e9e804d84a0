// What the captures dialog shows, shaped apart from the view.
import type { CaptureMeta, DiffOp, DiffResult } from "../api";
import { isTerminalTab, tabLabels, type WorkspaceTab } from "../stores/appStore";

const two = (n: number) => String(n).padStart(2, "0");

/** A capture's time in local time to the second ("2025-03-14 10:26:53"); the text itself when it is no time. */
export function captureTimeText(capturedAt: string): string {
  const m = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.\d+)?(Z|[+-]\d\d:\d\d)$/i.exec(capturedAt);
  const time = m ? Date.parse(`${m[1]}${m[2]!.toUpperCase()}`) : Number.NaN;
  if (Number.isNaN(time)) return capturedAt;
  const d = new Date(time);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export const captureRowText = (c: Pick<CaptureMeta, "device_id" | "command" | "captured_at">) =>
  `${c.device_id} · ${c.command} · ${captureTimeText(c.captured_at)}`;

/** Terminal tabs that have not ended, labelled as the tab strip labels the whole list. */
export function captureSessions(sessions: readonly WorkspaceTab[]): { id: string; label: string }[] {
  const labels = tabLabels(sessions);
  return sessions.flatMap((s, i) => (isTerminalTab(s) && !s.ended ? [{ id: s.sessionId, label: labels[i]! }] : []));
}

/** The session to select for a stored preselection, or null when it is gone or ended. */
export const preselectedSession = (sessions: readonly WorkspaceTab[], id: string | null) =>
  id !== null && captureSessions(sessions).some((s) => s.id === id) ? id : null;

const marks: Record<DiffOp["op"], string> = { insert: "+", delete: "-", equal: " " };

/** One row per line: its mark, a blank and the text. */
export const diffRows = (result: DiffResult) =>
  result.lines.map((l) => ({ op: l.op, text: `${marks[l.op]} ${l.text}` }));

export const isIdentical = (result: DiffResult) => result.added === 0 && result.removed === 0;

export const capturedText = (c: Pick<CaptureMeta, "command" | "device_id">) =>
  `Captured "${c.command}" from ${c.device_id}`;

export const ranText = (name: string, count: number) =>
  `Ran "${name}" — ${count} ${count === 1 ? "capture" : "captures"}`;

/** A capture deleted out of a comparison slot empties that slot. */
export const clearDeleted = (slot: string, deleted: string) => (slot === deleted ? "" : slot);
