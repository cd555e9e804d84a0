// The transfers of every files session, under each files tab, with progress and cancel.
import { ArrowDownToLine, ArrowUpFromLine, ChevronDown, ChevronUp, RotateCw, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { commandClient, type TransferProgress } from "../api";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { cn } from "../lib/cn";
import { rejectionText } from "../lib/errorText";
import { formatBytes, formatEta, formatRate, middleEllipsis, progressPercent } from "../lib/fileText";
import { toastError } from "../lib/toast";
import { tabLabels, useAppStore } from "../stores/appStore";
import { isFinished, useFilesStore } from "../stores/files";

const STATE_WORDS: Partial<Record<TransferProgress["state"], string>> = {
  queued: "Queued",
  done: "Done",
  cancelled: "Cancelled",
};

export function TransferRow({ transfer: t, deviceLabel }: { transfer: TransferProgress; deviceLabel: string }) {
  const percent = progressPercent(t.bytes_done, t.bytes_total);
  const running = t.state === "running";
  const manyFiles = t.files_total === null || t.files_total > 1;
  const Icon = t.direction === "upload" ? ArrowUpFromLine : ArrowDownToLine;
  return (
    <div
      data-testid={`transfer-row-${t.id}`}
      data-state={t.state}
      className="grid h-7 grid-cols-[1rem_minmax(3rem,14rem)_minmax(2rem,6rem)_minmax(5rem,1fr)_auto_auto] items-center gap-2 px-3 text-xs"
    >
      <Icon aria-label={t.direction === "upload" ? "Upload" : "Download"} className="size-3.5 text-muted-foreground" />
      <span className="truncate font-mono" title={t.name}>
        {middleEllipsis(t.name)}
      </span>
      <span className="truncate text-muted-foreground">{deviceLabel}</span>
      <span className="flex items-center gap-2">
        <span
          data-testid={`transfer-progress-${t.id}`}
          role="progressbar"
          aria-valuenow={percent ?? undefined}
          className="relative h-1.5 flex-1 overflow-hidden rounded bg-muted"
        >
          <span
            className={cn(
              "absolute inset-y-0 left-0 rounded",
              t.state === "error" ? "bg-red-500" : "bg-primary",
              percent === null && running && "w-full animate-pulse opacity-40",
            )}
            style={percent === null ? undefined : { width: `${percent}%` }}
          />
        </span>
        {percent !== null ? <span className="w-9 text-right tabular-nums">{percent}%</span> : null}
      </span>
      <span className="flex items-center gap-2 whitespace-nowrap tabular-nums text-muted-foreground">
        <span>{formatBytes(t.bytes_done)}</span>
        {running ? <span>{formatRate(t.rate_bps)}</span> : null}
        {running ? <span>{formatEta(t.bytes_done, t.bytes_total, t.rate_bps)}</span> : null}
        {running && manyFiles ? <span data-testid={`transfer-file-n-${t.id}`}>file {t.files_done + 1}</span> : null}
        {t.state === "error" ? (
          <span data-testid={`transfer-error-${t.id}`} className="text-red-600">
            {t.error ?? "Transfer failed"}
          </span>
        ) : (
          <span>{STATE_WORDS[t.state] ?? ""}</span>
        )}
        {/* Notes about files copied (one that changed size during the copy), when no skips hold them. */}
        {t.skipped === 0 && t.warnings.length > 0 ? (
          <span
            data-testid={`transfer-warning-${t.id}`}
            title={t.warnings.join("\n")}
            className="max-w-80 truncate text-amber-600"
          >
            {t.warnings[0]}
          </span>
        ) : null}
        {t.skipped > 0 ? (
          <Popover>
            <PopoverTrigger asChild>
              <button
                type="button"
                title={`${t.skipped} skipped`}
                data-testid={`transfer-skipped-${t.id}`}
                className="rounded bg-amber-500/20 px-1.5 text-[10px] text-foreground"
              >
                {t.skipped}
              </button>
            </PopoverTrigger>
            <PopoverContent className="w-80 text-xs">
              <div className="mb-1 font-medium">
                {t.skipped} skipped{t.warnings.length < t.skipped ? " (first 20 shown)" : ""}
              </div>
              {t.warnings.map((w, i) => (
                <div key={i} className="font-mono">
                  {w}
                </div>
              ))}
            </PopoverContent>
          </Popover>
        ) : null}
      </span>
      <span className="w-5">
        {t.state === "error" ? (
          <button
            type="button"
            aria-label={`Retry transfer of ${t.name}`}
            title="Run this transfer again (after Reconnect when the connection dropped)"
            data-testid={`transfer-retry-${t.id}`}
            className="rounded p-0.5 hover:bg-muted"
            onClick={() => void commandClient.filesRetry(t.id).catch((err) => toastError(rejectionText(err)))}
          >
            <RotateCw className="size-3.5" />
          </button>
        ) : isFinished(t) ? null : (
          <button
            type="button"
            aria-label={`Cancel transfer of ${t.name}`}
            title="Cancel this transfer"
            data-testid={`transfer-cancel-${t.id}`}
            className="rounded p-0.5 hover:bg-muted"
            onClick={() => void commandClient.filesCancel(t.id).catch(() => undefined)}
          >
            <X className="size-3.5" />
          </button>
        )}
      </span>
    </div>
  );
}

export function TransferQueue() {
  const transfers = useFilesStore((s) => s.transfers);
  const targets = useFilesStore((s) => s.transferTargets);
  const collapsed = useFilesStore((s) => s.queueCollapsed);
  const setCollapsed = useFilesStore((s) => s.setQueueCollapsed);
  const clearFinished = useFilesStore((s) => s.clearFinishedTransfers);
  const sessions = useAppStore((s) => s.sessions);
  const rowsRef = useRef<HTMLDivElement>(null);
  const count = transfers.size;
  useEffect(() => {
    const el = rowsRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [count, collapsed]);
  if (transfers.size === 0) return null;

  const labels = tabLabels(sessions);
  const labelOf = (t: TransferProgress) => {
    const at = sessions.findIndex((s) => s.sessionId === t.session_id && s.splitWith === undefined);
    return at >= 0 ? labels[at]! : (targets[t.id]?.deviceLabel ?? "—");
  };
  const rows = [...transfers.values()];
  const running = rows.filter((t) => t.state === "running").length;
  const queued = rows.filter((t) => t.state === "queued").length;
  const anyFinished = rows.some(isFinished);

  return (
    <div data-testid="transfer-queue" className="shrink-0 border-t bg-muted/20">
      <div className="flex items-center gap-2 px-3 py-1 text-xs">
        <span className="font-medium">Transfers</span>
        <span data-testid="transfer-queue-counts" className="text-muted-foreground">
          ({running} running · {queued} queued)
        </span>
        <span className="flex-1" />
        {anyFinished ? (
          <button
            type="button"
            data-testid="transfer-queue-clear"
            className="rounded px-1.5 hover:bg-muted"
            onClick={clearFinished}
          >
            Clear finished
          </button>
        ) : null}
        <button
          type="button"
          aria-label={collapsed ? "Expand transfers" : "Collapse transfers"}
          data-testid="transfer-queue-collapse"
          className="rounded p-0.5 hover:bg-muted"
          onClick={() => setCollapsed(!collapsed)}
        >
          {collapsed ? <ChevronUp className="size-3.5" /> : <ChevronDown className="size-3.5" />}
        </button>
      </div>
      {collapsed ? null : (
        // Six whole rows; the newest is scrolled into view as it arrives.
        <div ref={rowsRef} data-testid="transfer-queue-rows" className="max-h-[10.5rem] overflow-y-auto">
          {rows.map((t) => (
            <TransferRow key={t.id} transfer={t} deviceLabel={labelOf(t)} />
          ))}
        </div>
      )}
    </div>
  );
}
