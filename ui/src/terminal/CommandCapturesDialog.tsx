// The "Captures and diff" dialog: capture a command's output on an open
// session, run saved collections of commands, and compare two captures.
// It stays mounted, so its choices outlive closing it.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { commandClient, queryKeys } from "../api";
import type { DiffResult } from "../api";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { cn } from "../lib/cn";
import { rejectionText } from "../lib/errorText";
import { toastError, toastSuccess } from "../lib/toast";
import { appStore, useAppStore } from "../stores/appStore";
import { loadCollections, newCollection, storeCollections, type CommandCollection } from "../stores/collections";
import {
  captureRowText,
  captureSessions,
  capturedText,
  clearDeleted,
  diffRows,
  isIdentical,
  preselectedSession,
  ranText,
} from "./commandCaptures";

const failure = (err: unknown) => rejectionText(err);

export function CommandCapturesDialog() {
  const open = useAppStore((s) => s.commandCapturesOpen);
  const preselect = useAppStore((s) => s.commandCapturesPreselect);
  const sessions = useAppStore((s) => s.sessions);
  const qc = useQueryClient();

  const [sessionId, setSessionId] = useState("");
  const [command, setCommand] = useState("show running-config");
  const [capturing, setCapturing] = useState(false);
  const [a, setA] = useState("");
  const [b, setB] = useState("");
  const [diff, setDiff] = useState<DiffResult | null>(null);
  const [comparing, setComparing] = useState(false);
  const [collections, setCollections] = useState<CommandCollection[]>(() => loadCollections());
  const [newName, setNewName] = useState("");
  const [newCommands, setNewCommands] = useState("");
  const [runningId, setRunningId] = useState<string | null>(null);

  const captures = useQuery({
    queryKey: queryKeys.captures,
    queryFn: () => commandClient.listCaptures(),
    enabled: open,
  });
  const dir = useQuery({
    queryKey: queryKeys.capturesDir,
    queryFn: () => commandClient.capturesDirPath(),
    enabled: open,
  });
  const refetchCaptures = () => void qc.invalidateQueries({ queryKey: queryKeys.captures });

  useEffect(() => {
    if (!open || preselect === null) return;
    const chosen = preselectedSession(appStore.getState().sessions, preselect);
    if (chosen !== null) setSessionId(chosen);
    appStore.getState().consumeCommandCapturesPreselect();
  }, [open, preselect]);

  const choices = captureSessions(sessions);
  const list = captures.data ?? [];

  const capture = async () => {
    const trimmed = command.trim();
    if (!sessionId || trimmed === "") return;
    setCapturing(true);
    try {
      const record = await commandClient.captureCommand(sessionId, trimmed);
      toastSuccess(capturedText(record));
      refetchCaptures();
    } catch (err) {
      toastError(`Capture failed: ${failure(err)}`);
    } finally {
      setCapturing(false);
    }
  };

  const writeCollections = (next: CommandCollection[]) => {
    setCollections(next);
    storeCollections(next);
  };

  const saveCollection = () => {
    const made = newCollection(newName, newCommands);
    if (!made) return;
    writeCollections([...collections, made]);
    setNewName("");
    setNewCommands("");
  };

  const runCollection = async (c: CommandCollection) => {
    if (!sessionId) return;
    setRunningId(c.id);
    try {
      const stored = await commandClient.runCollection(sessionId, c.commands);
      toastSuccess(ranText(c.name, stored.length));
      refetchCaptures();
    } catch (err) {
      toastError(`Run failed: ${failure(err)}`);
    } finally {
      setRunningId(null);
    }
  };

  const deleteCapture = async (id: string) => {
    await commandClient.deleteCapture(id).catch(() => undefined);
    setA((x) => clearDeleted(x, id));
    setB((x) => clearDeleted(x, id));
    refetchCaptures();
  };

  const compare = async () => {
    setComparing(true);
    try {
      setDiff(await commandClient.diffCaptures(a, b));
    } catch (err) {
      toastError(`Compare failed: ${failure(err)}`);
    } finally {
      setComparing(false);
    }
  };

  const capturePicker = (label: string, value: string, onChange: (v: string) => void, testId: string) => (
    <label className="flex min-w-0 flex-1 flex-col gap-1 text-xs">
      {label}
      <Select value={value} onValueChange={onChange}>
        <SelectTrigger data-testid={testId} aria-label={label}>
          <SelectValue placeholder="Pick a capture" />
        </SelectTrigger>
        <SelectContent>
          {list.map((c) => (
            <SelectItem key={c.id} value={c.id} className="font-mono text-xs">
              {captureRowText(c)}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </label>
  );

  return (
    <Dialog open={open} onOpenChange={(o) => !o && appStore.getState().closeCommandCaptures()}>
      <DialogContent
        className="max-h-[90vh] max-w-[48rem] grid-cols-[minmax(0,1fr)] overflow-y-auto"
        data-testid="captures-dialog"
      >
        <DialogHeader>
          <DialogTitle>Captures and diff</DialogTitle>
          <DialogDescription>
            Capture a command output, then compare two captures — across time or between devices. Output is redacted
            before being saved.
          </DialogDescription>
        </DialogHeader>

        <div className="flex items-end gap-2">
          <label className="flex w-48 shrink-0 flex-col gap-1 text-xs">
            Session
            <Select value={sessionId} onValueChange={setSessionId}>
              <SelectTrigger data-testid="capture-session-select" aria-label="Session">
                <SelectValue placeholder="Pick a session" />
              </SelectTrigger>
              <SelectContent>
                {choices.map((s) => (
                  <SelectItem key={s.id} value={s.id}>
                    {s.label}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </label>
          <label className="flex min-w-0 flex-1 flex-col gap-1 text-xs">
            Command
            <Input
              data-testid="capture-command-input"
              className="font-mono"
              spellCheck={false}
              value={command}
              onChange={(e) => setCommand(e.target.value)}
            />
          </label>
          <Button data-testid="capture-run" disabled={!sessionId || capturing} onClick={() => void capture()}>
            {capturing ? "Capturing…" : "Capture"}
          </Button>
        </div>

        <section className="flex flex-col gap-2 rounded-md border p-2" data-testid="collections">
          <h3 className="text-xs font-medium">Collections — run multiple commands to capture, one per line</h3>
          {collections.map((c) => (
            <div key={c.id} className="flex items-center gap-2 text-sm" data-testid="collection-row">
              <span className="min-w-0 flex-1 truncate" title={c.commands.join("\n")}>
                {c.name} <span className="text-muted-foreground">({c.commands.length})</span>
              </span>
              <Button
                size="sm"
                variant="outline"
                disabled={!sessionId || runningId !== null}
                onClick={() => void runCollection(c)}
              >
                {runningId === c.id ? "Running…" : "Run"}
              </Button>
              <Button
                size="sm"
                variant="ghost"
                aria-label={`Delete collection ${c.name}`}
                onClick={() => writeCollections(collections.filter((x) => x.id !== c.id))}
              >
                Delete
              </Button>
            </div>
          ))}
          <div className="flex items-start gap-2">
            <Input
              data-testid="collection-name-input"
              className="w-48 shrink-0"
              placeholder="New collection name"
              value={newName}
              onChange={(e) => setNewName(e.target.value)}
            />
            <textarea
              data-testid="collection-commands-input"
              className="min-w-0 flex-1 rounded-md border border-input bg-background px-2 py-1 font-mono text-xs"
              placeholder="One command per line"
              rows={2}
              spellCheck={false}
              value={newCommands}
              onChange={(e) => setNewCommands(e.target.value)}
            />
            <Button size="sm" disabled={newName.trim() === "" || newCommands.trim() === ""} onClick={saveCollection}>
              Save
            </Button>
          </div>
        </section>

        <div className="max-h-40 overflow-y-auto rounded-md border" data-testid="capture-list">
          {list.length === 0 ? (
            <p className="p-2 text-xs text-muted-foreground">No captures yet.</p>
          ) : (
            list.map((c) => (
              <div
                key={c.id}
                className="flex items-center gap-2 border-b px-2 py-1 last:border-b-0"
                data-testid="capture-row"
              >
                <span className="min-w-0 flex-1 truncate font-mono text-xs" title={captureRowText(c)}>
                  {captureRowText(c)}
                </span>
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`Delete capture from ${c.device_id}`}
                  onClick={() => void deleteCapture(c.id)}
                >
                  Delete
                </Button>
              </div>
            ))
          )}
        </div>

        <div className="flex items-end gap-2">
          {capturePicker("Old (A)", a, setA, "diff-a-select")}
          {capturePicker("New (B)", b, setB, "diff-b-select")}
          <Button data-testid="diff-compare" disabled={!a || !b || a === b || comparing} onClick={() => void compare()}>
            {comparing ? "Comparing…" : "Compare"}
          </Button>
        </div>

        {diff ? (
          <div className="flex flex-col gap-1">
            <div className="flex gap-3 text-xs" data-testid="diff-summary">
              <span className="text-green-600 dark:text-green-400">+{diff.added}</span>
              <span className="text-red-600 dark:text-red-400">-{diff.removed}</span>
              {isIdentical(diff) ? <span className="text-muted-foreground">identical</span> : null}
            </div>
            <div
              data-testid="diff-output"
              className="max-h-72 overflow-auto rounded-md bg-zinc-950 p-2 font-mono text-xs whitespace-pre text-zinc-100"
            >
              {diffRows(diff).map((row, i) => (
                <div
                  key={i}
                  data-op={row.op}
                  className={cn(
                    row.op === "insert" && "bg-green-500/20 text-green-200",
                    row.op === "delete" && "bg-red-500/20 text-red-200",
                    row.op === "equal" && "text-zinc-400",
                  )}
                >
                  {row.text}
                </div>
              ))}
            </div>
          </div>
        ) : null}

        <p className="text-xs text-muted-foreground" data-testid="captures-footer">
          Saved to <span className="font-mono">{dir.data ?? "…/Velmora/captures"}</span>
        </p>
      </DialogContent>
    </Dialog>
  );
}
