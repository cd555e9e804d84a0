// The banners' rules, apart from their views.
import type { Notice, DownloadEvent } from "../../api";

/** The stored dismissed notice ids: the texts of a JSON list; anything unreadable is none. */
export function readDismissedIds(text: string | null): string[] {
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function firstUndismissedNotice(
  notices: readonly Notice[] | undefined,
  dismissed: readonly string[],
): Notice | undefined {
  return notices?.find((n) => !dismissed.includes(n.id));
}

export function showsUpdate(
  version: string | undefined,
  skippedVersion: string | null,
  laterVersion: string | null,
): boolean {
  return version !== undefined && version !== skippedVersion && version !== laterVersion;
}

export interface InstallProgress {
  phase: "idle" | "downloading" | "installing";
  total: number;
  received: number;
  percent: number | null;
}

export const IDLE: InstallProgress = { phase: "idle", total: 0, received: 0, percent: null };
export const DOWNLOAD_STARTED: InstallProgress = { phase: "downloading", total: 0, received: 0, percent: null };

export function onDownloadEvent(state: InstallProgress, event: DownloadEvent): InstallProgress {
  switch (event.event) {
    case "Started":
      return { ...state, total: event.data.contentLength ?? 0 };
    case "Progress": {
      const received = state.received + event.data.chunkLength;
      const percent = state.total > 0 ? Math.min(100, Math.round((received * 100) / state.total)) : state.percent;
      return { ...state, received, percent };
    }
    case "Finished":
      return { ...state, phase: "installing", percent: 100 };
  }
}

/** The line shown while an install runs; null while idle. */
export function installText(state: InstallProgress): string | null {
  if (state.phase === "installing") return "Installing… the app will restart.";
  if (state.phase === "downloading") return state.percent === null ? "Downloading…" : `Downloading… ${state.percent}%`;
  return null;
}
