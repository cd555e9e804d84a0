// Types one line into every targeted live device session at once.
import { X } from "lucide-react";
import { useRef, useState } from "react";
import { commandClient } from "../api";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { encodeBase64Unpadded, textToBase64 } from "../lib/base64";
import { isTerminalTab, tabLabels, useAppStore, type WorkspaceTab } from "../stores/appStore";

/** Live SSH and serial-console records with their whole-list labels. */
export function broadcastCandidates(sessions: readonly WorkspaceTab[]): { tab: WorkspaceTab; label: string }[] {
  const labels = tabLabels(sessions);
  return sessions
    .map((tab, i) => ({ tab, label: labels[i]! }))
    .filter(({ tab }) => isTerminalTab(tab) && !tab.ended && tab.terminal !== "local");
}

export function BroadcastBar() {
  const show = useAppStore((s) => s.preferences.showBroadcastBar);
  const setShow = useAppStore((s) => s.setShowBroadcastBar);
  const sessions = useAppStore((s) => s.sessions);
  const [line, setLine] = useState("");
  const [excluded, setExcluded] = useState<ReadonlySet<string>>(new Set());
  const input = useRef<HTMLInputElement>(null);
  if (!show) return null;

  const candidates = broadcastCandidates(sessions);
  const targets = candidates.filter((c) => !excluded.has(c.tab.sessionId));
  const sendAll = (data: string) => {
    for (const t of targets) commandClient.sendInput(t.tab.sessionId, data).catch(() => undefined);
  };
  const toggle = (id: string, on: boolean) =>
    setExcluded((prev) => {
      const next = new Set(prev);
      if (on) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <div
      data-testid="broadcast-bar"
      className="flex h-10 shrink-0 items-center gap-2 border-t bg-muted/30 px-2 text-xs"
    >
      <span className="font-medium">Broadcast</span>
      <Input
        ref={input}
        data-testid="broadcast-input"
        aria-label="Broadcast command to all targeted sessions"
        className="h-7 flex-1 font-mono"
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        disabled={targets.length === 0}
        placeholder={
          targets.length === 0
            ? "No live sessions to broadcast to"
            : `Send to ${targets.length} session${targets.length === 1 ? "" : "s"}…`
        }
        value={line}
        onChange={(e) => setLine(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || targets.length === 0) return;
          e.preventDefault();
          sendAll(textToBase64(`${line}\r`));
          setLine("");
        }}
      />
      <Popover>
        <PopoverTrigger asChild>
          <Button variant="outline" size="sm" className="h-7" data-testid="broadcast-targets">
            Sending to {targets.length} of {candidates.length} ▾
          </Button>
        </PopoverTrigger>
        <PopoverContent className="w-64 text-xs">
          <div className="mb-2 font-medium">Broadcast targets</div>
          {candidates.length === 0 ? (
            <p className="text-muted-foreground">No live sessions.</p>
          ) : (
            candidates.map((c) => (
              <label key={c.tab.sessionId} className="flex items-center gap-2 py-0.5">
                <input
                  type="checkbox"
                  data-testid={`broadcast-target-${c.tab.sessionId}`}
                  checked={!excluded.has(c.tab.sessionId)}
                  onChange={(e) => toggle(c.tab.sessionId, e.target.checked)}
                />
                <span className="truncate font-mono">{c.label}</span>
              </label>
            ))
          )}
        </PopoverContent>
      </Popover>
      <Button
        variant="outline"
        size="sm"
        className="h-7"
        data-testid="broadcast-interrupt-all"
        title="Send Ctrl-C to every targeted session"
        disabled={targets.length === 0}
        onClick={() => {
          sendAll(encodeBase64Unpadded(Uint8Array.of(3)));
          input.current?.focus();
        }}
      >
        ^C{"\u00a0"}Interrupt all
      </Button>
      <Button
        variant="ghost"
        size="sm"
        className="h-7 px-1.5"
        aria-label="Close broadcast bar"
        onClick={() => setShow(false)}
      >
        <X />
      </Button>
    </div>
  );
}
