import { useQuery } from "@tanstack/react-query";
import { Folder, FolderOpen, Square, X } from "lucide-react";
import { useState } from "react";
import { commandClient, queryKeys } from "../api";
import {
  captureEntryDetail,
  captureRightsHint,
  interfaceLabel,
  interfacePrompt,
  nothingWrittenYet,
  recordingProgress,
} from "./captureFormat";
import { useCaptureActions, type CaptureActions } from "./useCaptureActions";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { cn } from "../lib/cn";
import { desktopPlatform } from "../lib/platform";
import { rejectionText } from "../lib/errorText";
import { SidebarEmpty, SidebarError, type SidebarParts } from "../components/ui/sidebar-parts";

const STALE_MS = 30_000;

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="flex flex-col gap-2.5 border-b px-3 py-3">
      <h3 className="text-[11px] font-medium uppercase tracking-wider text-muted-foreground">{title}</h3>
      {children}
    </section>
  );
}

function RecordingDot({ busy }: { busy: boolean }) {
  return (
    <span className={cn("size-2 shrink-0 rounded-full", busy ? "bg-muted-foreground" : "animate-pulse bg-red-500")} />
  );
}

function LiveSection({ actions }: { actions: CaptureActions }) {
  const interfaces = useQuery({
    queryKey: queryKeys.pcapInterfaces,
    queryFn: () => commandClient.pcapListInterfaces(),
    staleTime: STALE_MS,
  });
  const [iface, setIface] = useState("");
  const [filter, setFilter] = useState("");
  const [headersOnly, setHeadersOnly] = useState(false);
  const { busy, recording, status } = actions;
  const list = interfaces.data ?? [];

  return (
    <Section title="Capture">
      <div className="flex flex-col gap-1.5">
        <label htmlFor="pcap-interface" className="text-xs font-medium">
          Interface
        </label>
        <Select value={iface} onValueChange={setIface} disabled={interfaces.isPending || busy}>
          <SelectTrigger id="pcap-interface" data-testid="pcap-interface-select">
            <SelectValue
              placeholder={interfacePrompt({
                isPending: interfaces.isPending,
                isError: interfaces.isError,
                count: list.length,
              })}
            />
          </SelectTrigger>
          <SelectContent>
            {list.map((i) => (
              <SelectItem key={i.name} value={i.name}>
                {interfaceLabel(i)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        {interfaces.isError ? (
          <div data-testid="pcap-interface-error">
            <SidebarError message={rejectionText(interfaces.error)} />
          </div>
        ) : null}
      </div>
      <div className="flex flex-col gap-1.5">
        <label htmlFor="pcap-capture-filter" className="text-xs font-medium">
          Capture filter (BPF, optional)
        </label>
        <Input
          id="pcap-capture-filter"
          data-testid="pcap-capture-filter"
          className="font-mono text-xs"
          placeholder="tcp port 443 and host 10.0.0.1"
          value={filter}
          disabled={busy}
          onChange={(e) => setFilter(e.target.value)}
        />
      </div>
      <label className="flex items-start gap-2 text-xs">
        <input
          type="checkbox"
          className="mt-0.5"
          checked={headersOnly}
          disabled={busy}
          onChange={(e) => setHeadersOnly(e.target.checked)}
        />
        <span className="flex flex-col gap-1">
          <span>Headers only (128 bytes per packet)</span>
          <span className="text-muted-foreground">
            Headers-only records enough for flow and protocol analysis while capturing no payload at all.
          </span>
        </span>
      </label>
      {recording === null ? (
        <Button
          size="sm"
          disabled={iface === "" || busy}
          onClick={() => void actions.start({ iface, filter, headersOnly })}
        >
          Start capture
        </Button>
      ) : (
        <>
          <div
            data-testid="pcap-recording-status"
            className="flex items-center gap-2 rounded-md border px-2 py-1.5 text-xs"
          >
            <RecordingDot busy={busy} />
            <span>{busy ? "Stopping…" : "Recording"}</span>
            <span className="ml-auto font-mono text-muted-foreground">{recordingProgress(status, busy)}</span>
          </div>
          {nothingWrittenYet(status) ? (
            <p className="text-xs text-amber-600 dark:text-amber-400">
              Nothing written yet. The capture filter may match no traffic, or the interface may be seeing none.
            </p>
          ) : null}
          <Button size="sm" variant="destructive" disabled={busy} onClick={() => void actions.stop()}>
            <Square /> {busy ? "Stopping…" : "Stop capture"}
          </Button>
        </>
      )}
      {actions.ended && recording === null ? (
        <div
          role="alert"
          data-testid="pcap-capture-ended"
          className="flex items-start gap-2 rounded-md border border-destructive/40 bg-destructive/10 px-2 py-1.5 text-xs text-red-600 dark:text-red-300"
        >
          <span className="flex min-w-0 flex-1 flex-col gap-1">
            <span className="font-medium">The capture stopped by itself</span>
            <span className="whitespace-pre-wrap break-words font-mono text-[11px]">{actions.ended.reason}</span>
          </span>
          <button type="button" aria-label="Dismiss" onClick={actions.dismissEnded}>
            <X className="size-3.5" />
          </button>
        </div>
      ) : null}
      <p className="text-xs text-muted-foreground" data-testid="pcap-rights-hint">
        {captureRightsHint(desktopPlatform())}
      </p>
    </Section>
  );
}

function CapturesSection({ actions }: { actions: CaptureActions }) {
  const open = useQuery({ queryKey: queryKeys.pcapOpenCaptures, queryFn: () => commandClient.pcapListOpen() });
  const dir = useQuery({
    queryKey: queryKeys.pcapCapturesDir,
    queryFn: () => commandClient.pcapCapturesDir(),
    staleTime: STALE_MS,
  });
  const captures = open.data ?? [];
  return (
    <Section title="Captures">
      <Button size="sm" variant="outline" disabled={actions.busy} onClick={() => void actions.openFile()}>
        <FolderOpen /> Open capture file…
      </Button>
      <button
        type="button"
        data-testid="pcap-open-folder"
        title={dir.data}
        onClick={() => void actions.openCapturesDir()}
        className="flex items-start gap-2 rounded-md px-2 py-1.5 text-left text-xs hover:bg-accent"
      >
        <Folder className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
        <span className="flex min-w-0 flex-col">
          <span>Capture folder</span>
          <span className="truncate font-mono text-[11px] text-muted-foreground">{dir.data ?? "…"}</span>
        </span>
      </button>
      {captures.length === 0 ? (
        <SidebarEmpty>No captures open yet.</SidebarEmpty>
      ) : (
        <ul data-testid="pcap-capture-list" className="flex flex-col gap-0.5">
          {captures.map((c) => (
            <li key={c.capture_id} className="group relative">
              <button
                type="button"
                data-testid={`pcap-capture-${c.capture_id}`}
                onClick={() => actions.show(c)}
                className="flex w-full flex-col rounded-md px-2 py-1.5 pr-8 text-left hover:bg-accent"
              >
                <span className="truncate font-mono text-sm">{c.name}</span>
                <span className="truncate text-[11px] text-muted-foreground">{captureEntryDetail(c)}</span>
              </button>
              <button
                type="button"
                aria-label={`Close ${c.name}`}
                title="Close this capture"
                onClick={() => void actions.close(c)}
                className="absolute right-1 top-1.5 rounded p-1 opacity-0 hover:bg-muted focus-visible:opacity-100 group-hover:opacity-100"
              >
                <X className="size-3.5" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </Section>
  );
}

/** The packet captures view's sidebar: live capture and the captures open. */
export function useCaptureSidebar(): SidebarParts {
  const actions = useCaptureActions();
  const { busy, recording } = actions;
  return {
    collapsedExtra:
      recording === null ? null : (
        <button
          type="button"
          data-testid="pcap-collapsed-stop"
          aria-label={busy ? "Stopping capture" : "Stop capture"}
          title={busy ? "Stopping…" : "Recording — click to stop"}
          disabled={busy}
          onClick={() => void actions.stop()}
          className="mt-2 flex size-7 items-center justify-center rounded-md hover:bg-accent"
        >
          <RecordingDot busy={busy} />
        </button>
      ),
    body: (
      <>
        <LiveSection actions={actions} />
        <CapturesSection actions={actions} />
      </>
    ),
  };
}
