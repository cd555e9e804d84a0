// Named buttons that send escape-coded strings to the focused terminal or put
// a prompt into the chat composer; up to 12 switchable bars.
import { Bot, ChevronDown, ChevronUp } from "lucide-react";
import { useState } from "react";
import { commandClient, emit } from "../api";
import { Button } from "../components/ui/button";
import { HorizontalScrollRow } from "../components/ui/scrollable-tab-strip";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from "../components/ui/context-menu";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Field } from "../components/ui/field";
import { Input } from "../components/ui/input";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { AccentColorPicker } from "../inventory/pickers";
import { encodeBase64Unpadded } from "../lib/base64";
import { parseButtonString, runSteps } from "./buttonString";
import { needsReview } from "./pasteReview";
import { appStore, focusedSessionId, isTerminalTab, useAppStore } from "../stores/appStore";
import { deviceColorStyle, type BarButton } from "../stores/preferences";
import { PasteReviewDialog } from "./PasteReviewDialog";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The focused terminal that a button types into, or null when there is none that is live. */
function buttonTarget(): string | null {
  const s = appStore.getState();
  const id = focusedSessionId(s);
  const tab = id === null ? undefined : s.sessions.find((t) => t.sessionId === id);
  return tab && isTerminalTab(tab) && !tab.ended ? tab.sessionId : null;
}

type ButtonDialogState = { mode: "new" } | { mode: "edit"; button: BarButton } | null;
type BarDialogState = { mode: "new" } | { mode: "rename"; id: string; name: string } | null;

export function ButtonBar() {
  const show = useAppStore((s) => s.preferences.showButtonBar);
  const bars = useAppStore((s) => s.preferences.buttonBars);
  const activeId = useAppStore((s) => s.preferences.activeButtonBarId);
  const chatOpen = useAppStore((s) => s.chatPanelOpen);
  const [buttonDialog, setButtonDialog] = useState<ButtonDialogState>(null);
  const [barDialog, setBarDialog] = useState<BarDialogState>(null);
  // A clipboard paste of several lines waits here for the user's review.
  const [review, setReview] = useState<{ text: string; answer: (text: string | null) => void } | null>(null);
  if (!show) return null;
  const bar = bars.find((b) => b.id === activeId) ?? bars[0]!;
  const store = () => appStore.getState();

  const runButton = async (button: BarButton) => {
    if (button.target === "agent") {
      store().setAgentPrompt(button.value);
      if (!chatOpen) store().toggleChatPanel();
      return;
    }
    const target = buttonTarget();
    if (target === null) return;
    const encoder = new TextEncoder();
    const paste = async (): Promise<Uint8Array | null> => {
      const clip = await navigator.clipboard.readText().catch(() => "");
      if (!needsReview(clip)) return encoder.encode(clip);
      const reviewed = await new Promise<string | null>((answer) => setReview({ text: clip, answer }));
      return reviewed === null ? null : encoder.encode(reviewed);
    };
    void emit(`ui:focus-terminal:${target}`);
    await runSteps(parseButtonString(button.value), {
      send: (bytes) => commandClient.sendInput(target, encodeBase64Unpadded(bytes)),
      sleep,
      paste,
    });
  };

  return (
    <>
      <ContextMenu>
        <ContextMenuTrigger asChild>
          <div
            data-testid="button-bar"
            className="flex h-9 shrink-0 items-center gap-1 border-t bg-muted/20 px-2 text-xs"
          >
            {bars.length > 1 ? (
              <>
                <div className="flex flex-col">
                  <button
                    type="button"
                    data-testid="button-bar-cycle-up"
                    aria-label="Previous button bar"
                    title="Previous button bar"
                    onClick={() => store().cycleBar(-1)}
                  >
                    <ChevronUp className="size-3" />
                  </button>
                  <button
                    type="button"
                    data-testid="button-bar-cycle-down"
                    aria-label="Next button bar"
                    title="Next button bar"
                    onClick={() => store().cycleBar(1)}
                  >
                    <ChevronDown className="size-3" />
                  </button>
                </div>
                <Popover>
                  <PopoverTrigger asChild>
                    <button
                      type="button"
                      data-testid="button-bar-name"
                      title="Jump to a button bar"
                      className="max-w-32 truncate font-medium"
                    >
                      {bar.name}
                    </button>
                  </PopoverTrigger>
                  <PopoverContent className="w-56 p-1 text-xs">
                    {bars.map((b) => (
                      <button
                        key={b.id}
                        type="button"
                        data-testid={`button-bar-jump-${b.id}`}
                        className={`flex w-full justify-between rounded px-2 py-1 hover:bg-muted ${b.id === bar.id ? "font-bold" : ""}`}
                        onClick={() => store().setActiveBar(b.id)}
                      >
                        <span className="truncate">{b.name}</span>
                        <span className="text-muted-foreground">{b.buttons.length}</span>
                      </button>
                    ))}
                    <button
                      type="button"
                      className="w-full rounded px-2 py-1 text-left hover:bg-muted"
                      onClick={() => setBarDialog({ mode: "new" })}
                    >
                      {" "}
                      New bar…
                    </button>
                  </PopoverContent>
                </Popover>
              </>
            ) : null}
            <HorizontalScrollRow what="buttons" testId="button-bar-strip" className="flex items-center gap-1">
              {bar.buttons.length === 0 ? (
                <button
                  type="button"
                  className="px-2 text-muted-foreground"
                  onClick={() => setButtonDialog({ mode: "new" })}
                >
                  {" "}
                  New button…
                </button>
              ) : (
                bar.buttons.map((b) => (
                  <ContextMenu key={b.id}>
                    <ContextMenuTrigger asChild>
                      <Button
                        variant="outline"
                        size="sm"
                        className="h-6 shrink-0 px-2 text-xs"
                        data-testid={b.target === "agent" ? "button-bar-agent-button" : "button-bar-button"}
                        title={b.target === "agent" ? `Ask the AI: ${b.value}` : b.value}
                        style={deviceColorStyle(b.color)}
                        onClick={() => void runButton(b)}
                      >
                        {b.target === "agent" ? <Bot className="size-3" /> : null}
                        {b.label}
                      </Button>
                    </ContextMenuTrigger>
                    <ContextMenuContent>
                      <ContextMenuItem onSelect={() => setButtonDialog({ mode: "edit", button: b })}>
                        Edit…
                      </ContextMenuItem>
                      <ContextMenuItem onSelect={() => store().removeButton(b.id)}>Delete</ContextMenuItem>
                    </ContextMenuContent>
                  </ContextMenu>
                ))
              )}
            </HorizontalScrollRow>
          </div>
        </ContextMenuTrigger>
        <ContextMenuContent>
          <ContextMenuItem onSelect={() => setButtonDialog({ mode: "new" })}>New button…</ContextMenuItem>
          <ContextMenuItem onSelect={() => setBarDialog({ mode: "new" })}>New bar…</ContextMenuItem>
          <ContextMenuItem onSelect={() => setBarDialog({ mode: "rename", id: bar.id, name: bar.name })}>
            Rename bar…
          </ContextMenuItem>
          <ContextMenuItem disabled={bars.length <= 1} onSelect={() => store().removeBar(bar.id)}>
            Delete bar
          </ContextMenuItem>
          <ContextMenuSeparator />
          <ContextMenuItem onSelect={() => store().setShowButtonBar(false)}>Hide button bar</ContextMenuItem>
        </ContextMenuContent>
      </ContextMenu>
      {buttonDialog ? <MapButtonDialog state={buttonDialog} onClose={() => setButtonDialog(null)} /> : null}
      {barDialog ? <BarNameDialog state={barDialog} onClose={() => setBarDialog(null)} /> : null}
      <PasteReviewDialog
        open={review !== null}
        text={review?.text ?? ""}
        onOpenChange={(open) => {
          if (open || !review) return;
          setReview(null);
          review.answer(null);
        }}
        onConfirm={(text) => {
          const r = review;
          setReview(null);
          r?.answer(text);
        }}
      />
    </>
  );
}

function MapButtonDialog({ state, onClose }: { state: NonNullable<ButtonDialogState>; onClose(): void }) {
  const existing = state.mode === "edit" ? state.button : null;
  const [label, setLabel] = useState(existing?.label ?? "");
  const [value, setValue] = useState(existing?.value ?? "");
  const [target, setTarget] = useState<"session" | "agent">(existing?.target === "agent" ? "agent" : "session");
  const [color, setColor] = useState(existing?.color ?? "");
  const ok = label.trim() !== "" && value !== "";
  const save = () => {
    if (!ok) return;
    const t = target === "agent" ? "agent" : null;
    if (existing)
      appStore.getState().updateButton(existing.id, { label: label.trim(), value, color: color || null, target: t });
    else appStore.getState().addButton(label.trim(), value, color || null, t);
    onClose();
  };
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-testid="map-button-dialog">
        <DialogHeader>
          <DialogTitle>{existing ? "Edit button" : "Map button"}</DialogTitle>
        </DialogHeader>
        <Field label="Function">
          <Select value="send_string">
            <SelectTrigger data-testid="map-button-function">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="send_string">Send String</SelectItem>
            </SelectContent>
          </Select>
        </Field>
        <Field label="Label" htmlFor="map-button-label">
          <Input
            id="map-button-label"
            placeholder="show ver"
            value={label}
            maxLength={48}
            onChange={(e) => setLabel(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && save()}
          />
        </Field>
        <Field
          label="String"
          htmlFor="map-button-value"
          help={
            '"\\r" Enter · "\\n" newline · "\\p" 1s delay · "\\v" paste clipboard · "\\e"/"\\###" ESC/octal · "\\\\" backslash'
          }
        >
          <Input
            id="map-button-value"
            placeholder="show version\r"
            spellCheck={false}
            autoCorrect="off"
            maxLength={1024}
            value={value}
            onChange={(e) => setValue(e.target.value)}
          />
        </Field>
        <Field label="Send to">
          <Select value={target} onValueChange={(v) => setTarget(v as "session" | "agent")}>
            <SelectTrigger data-testid="button-target-select">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="session">Terminal — send to the device</SelectItem>
              <SelectItem value="agent">AI prompt — fill the chat box</SelectItem>
            </SelectContent>
          </Select>
        </Field>
        {target === "agent" ? (
          <p className="text-xs text-muted-foreground">
            The text is placed in the AI composer for you to review and send — the escape codes above don't apply.
            Anything the assistant then proposes still needs the usual approval.
          </p>
        ) : null}
        <Field label="Color">
          <AccentColorPicker value={color} onChange={setColor} />
        </Field>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button data-testid="map-button-save" disabled={!ok} onClick={save}>
            OK
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function BarNameDialog({ state, onClose }: { state: NonNullable<BarDialogState>; onClose(): void }) {
  const [name, setName] = useState(state.mode === "rename" ? state.name : "");
  const ok = name.trim() !== "";
  const save = () => {
    if (!ok) return;
    if (state.mode === "rename") appStore.getState().renameBar(state.id, name);
    else appStore.getState().addBar(name);
    onClose();
  };
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{state.mode === "rename" ? "Rename bar" : "New button bar"}</DialogTitle>
        </DialogHeader>
        <Field label="Name" htmlFor="bar-name">
          <Input
            id="bar-name"
            autoFocus
            maxLength={32}
            placeholder="Routers"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && save()}
          />
        </Field>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button data-testid="button-bar-name-save" disabled={!ok} onClick={save}>
            OK
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
