// What each kind of workspace tab does: what it draws, how it ends on the
// backend, whether closing it cuts something off, what its strip entry shows
// and whether it names an inventory device. The tab strip asks this table
// instead of checking kinds.
import type { QueryKey } from "@tanstack/react-query";
import { FolderOpen } from "lucide-react";
import type { ReactNode } from "react";
import { commandClient, queryKeys } from "../../api";
import { CaptureViewer } from "../../captures/CaptureViewer";
import { FilesCloseText } from "../../files/FilesCloseText";
import { FilesTab } from "../../files/FilesTab";
import { ApiRequestTab } from "../../restapi/ApiRequestTab";
import { tabLayout, type WorkspaceTab } from "../../stores/appStore";
import { activeTransfersFor, filesStore, hasPendingTransfers } from "../../stores/files";
import { PaneTree } from "./PaneTree";

export type TabKindName = WorkspaceTab["kind"];
type TabOf<K extends TabKindName> = Extract<WorkspaceTab, { kind: K }>;

/** What the tab's area knows when it draws a tab. */
export interface TabViewProps {
  active: boolean;
  /** The focused pane of the active tab, else null. */
  focused: string | null;
  /** The records of the tab's group: the tab and its split panes. */
  group: readonly WorkspaceTab[];
  /** Whether a tab is being dragged, so panes show where it may split them. */
  dragging: boolean;
}

export interface TabKindRules<T extends WorkspaceTab> {
  /** What the tab's area draws while the tab is open. */
  view(tab: T, props: TabViewProps): ReactNode;
  close: {
    /** Ends the record's backend side; a failure is ignored, as the tab goes either way. */
    end(tab: T): Promise<void>;
    /** Whether closing asks first, given the tab's group and the user's warning preference. */
    asks(tab: T, group: readonly WorkspaceTab[], warn: boolean): boolean;
    /** The list the page reads again once the tab is gone, if any. */
    refreshes: QueryKey | null;
    /** The question's title and text. */
    title: string;
    text(tab: T, group: readonly WorkspaceTab[], transferListenerReady: boolean): ReactNode;
  };
  /** Whether closing the record would cut off work still going on. */
  isLive(tab: T): boolean;
  label: {
    /** A mark before the tab's name in the strip. */
    glyph?(tab: T): ReactNode;
    /** The controller whose colour the tab wears, for a tab of a controller. */
    apiSession?(tab: T): string;
    /** Whether the context menu offers the terminal's records: scrollback, log, output captures, clear. */
    terminalRecords: boolean;
  };
  /** Whether the tab belongs to an inventory device (whose colour it wears). */
  ownsDevice(tab: T): boolean;
}

const ignore = () => undefined;

function sessionCloseText(tab: WorkspaceTab, group: readonly WorkspaceTab[]): ReactNode {
  return group.length > 1 ? (
    <>
      Closing this tab disconnects <strong>all</strong> panes for <span className="font-mono">{tab.deviceId}</span>.
    </>
  ) : (
    <>
      The connection to <span className="font-mono">{tab.deviceId}</span> is still open. Closing this tab disconnects
      its session.
    </>
  );
}

export const TAB_KINDS: { readonly [K in TabKindName]: TabKindRules<TabOf<K>> } = {
  terminal: {
    view: (tab, { active, focused, group, dragging }) => (
      <PaneTree node={tabLayout(tab)} active={active} focused={focused} paneCount={group.length} dragging={dragging} />
    ),
    close: {
      end: (tab) => commandClient.disconnectSession(tab.sessionId).then(ignore, ignore),
      asks: (_tab, group, warn) => warn && !group.every((t) => t.ended),
      refreshes: queryKeys.sessions,
      title: "Close session?",
      text: (tab, group) => sessionCloseText(tab, group),
    },
    isLive: (tab) => !tab.ended,
    label: { terminalRecords: true },
    ownsDevice: (tab) => tab.terminal !== "local",
  },
  files: {
    view: (tab, { active }) => (
      <FilesTab sessionId={tab.sessionId} deviceId={tab.deviceId} ended={tab.ended} active={active} />
    ),
    close: {
      end: (tab) => {
        filesStore.getState().clearPane(tab.sessionId);
        return commandClient.filesDisconnect(tab.sessionId).then(ignore, ignore);
      },
      asks: (tab) => TAB_KINDS.files.isLive(tab),
      refreshes: queryKeys.sessions,
      title: "Cancel transfers and close?",
      text: (tab, _group, ready) => (
        <FilesCloseText deviceId={tab.deviceId} count={ready ? activeTransfersFor(tab.sessionId) : null} />
      ),
    },
    isLive: (tab) => !tab.ended && hasPendingTransfers(tab.sessionId),
    label: {
      glyph: (tab) => <FolderOpen data-testid={`tab-files-glyph-${tab.sessionId}`} className="size-3.5 shrink-0" />,
      terminalRecords: false,
    },
    ownsDevice: () => true,
  },
  capture: {
    view: (tab, { active }) => <CaptureViewer captureId={tab.sessionId} active={active} />,
    close: {
      end: (tab) => commandClient.pcapClose(tab.sessionId).then(ignore, ignore),
      asks: () => false,
      refreshes: queryKeys.pcapOpenCaptures,
      title: "Close capture?",
      text: () => null,
    },
    isLive: () => false,
    label: { terminalRecords: false },
    ownsDevice: () => false,
  },
  api: {
    view: (tab, { active }) => <ApiRequestTab apiSessionId={tab.apiSessionId} tabId={tab.sessionId} active={active} />,
    close: {
      end: () => Promise.resolve(),
      asks: () => false,
      refreshes: null,
      title: "Close request tab?",
      text: () => null,
    },
    isLive: () => false,
    label: { apiSession: (tab) => tab.apiSessionId, terminalRecords: false },
    ownsDevice: () => false,
  },
};

/** The rules of `tab`'s kind. */
export const rulesOf = <T extends WorkspaceTab>(tab: T): TabKindRules<T> =>
  TAB_KINDS[tab.kind] as unknown as TabKindRules<T>;

/** A record that closing would cut off: a terminal that has not ended, or a files session still transferring. */
export const isLive = (tab: WorkspaceTab) => rulesOf(tab).isLive(tab);

/** Ends each record's backend side by its kind; failures are ignored. */
export async function closeRecords(records: readonly WorkspaceTab[]): Promise<void> {
  await Promise.all(records.map((r) => rulesOf(r).close.end(r)));
}
