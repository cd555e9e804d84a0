// Shows a multi-line paste before it is sent, editable, with find and replace.
import { shortcutText } from "../frame/shortcuts";
import { ChevronDown, ChevronUp, Search, Undo2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import { cn } from "../lib/cn";
import {
  counterText,
  findMatches,
  lineCount,
  pushUndo,
  replaceAll,
  replaceOne,
  stepIndex,
  type Match,
} from "./pasteReview";

export interface PasteReviewDialogProps {
  open: boolean;
  text: string;
  onOpenChange(open: boolean): void;
  onConfirm(text: string): void;
  onCloseFocus?(): void;
}

function Toggle({
  on,
  onClick,
  testId,
  children,
}: {
  on: boolean;
  onClick(): void;
  testId: string;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-pressed={on}
      onClick={onClick}
      className={cn(
        "rounded border px-1.5 py-0.5 text-xs",
        on ? "border-primary bg-primary/15" : "text-muted-foreground",
      )}
    >
      {children}
    </button>
  );
}

export function PasteReviewDialog({
  open,
  text: incoming,
  onOpenChange,
  onConfirm,
  onCloseFocus,
}: PasteReviewDialogProps) {
  const [text, setText] = useState(incoming);
  const [findOpen, setFindOpen] = useState(false);
  const [find, setFind] = useState("");
  const [replacement, setReplacement] = useState("");
  const [matchCase, setMatchCase] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [index, setIndex] = useState(0);
  const [navigated, setNavigated] = useState(false);
  const [undo, setUndo] = useState<string[]>([]);
  const [select, setSelect] = useState<{ match: Match; seq: number } | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const findInput = useRef<HTMLInputElement>(null);

  // Reset while rendering, not in an effect: the dialog's first frame must already show the new paste.
  const [shown, setShown] = useState<string | null>(open ? incoming : null);
  const wanted = open ? incoming : null;
  if (wanted !== shown) {
    setShown(wanted);
    if (open) {
      setText(incoming);
      setFindOpen(false);
      setFind("");
      setReplacement("");
      setMatchCase(false);
      setWholeWord(false);
      setIndex(0);
      setNavigated(false);
      setUndo([]);
      setSelect(null);
    }
  }

  const options = { matchCase, wholeWord };
  const matches = useMemo(() => findMatches(text, find, { matchCase, wholeWord }), [text, find, matchCase, wholeWord]);
  const current = matches.length === 0 ? -1 : Math.min(index, matches.length - 1);

  useEffect(() => {
    const el = area.current;
    if (!select || !el) return;
    try {
      el.setSelectionRange(select.match.start, select.match.end);
      const before = text.slice(0, select.match.start);
      const n = (before.match(/\n/g) ?? []).length;
      const lh = parseFloat(getComputedStyle(el).lineHeight);
      const lineHeight = lh > 0 ? lh : 16;
      el.scrollTop = Math.max(0, n * lineHeight - Math.max(0, el.clientHeight / 2 - lineHeight / 2));
      const lineStart = before.slice(before.lastIndexOf("\n") + 1);
      if (lineStart === "") el.scrollLeft = 0;
      else {
        const ctx = document.createElement("canvas").getContext("2d");
        if (ctx) {
          ctx.font = getComputedStyle(el).font;
          el.scrollLeft = Math.max(0, ctx.measureText(lineStart).width - el.clientWidth / 3);
        }
      }
    } catch {
      // Selecting is a courtesy; the text is what counts.
    }
  }, [select]); // eslint-disable-line react-hooks/exhaustive-deps

  const resetSearch = () => {
    setIndex(0);
    setNavigated(false);
  };
  const go = (step: 1 | -1) => {
    if (matches.length === 0) return;
    const next = stepIndex(index, matches.length, step, navigated);
    setIndex(next);
    setNavigated(true);
    setSelect((s) => ({ match: matches[next]!, seq: (s?.seq ?? 0) + 1 }));
  };
  const openFind = () => {
    const el = area.current;
    if (el && el.selectionStart !== el.selectionEnd) {
      const picked = text.slice(el.selectionStart, el.selectionEnd);
      if (!/[\r\n]/.test(picked)) {
        setFind(picked);
        resetSearch();
      }
    }
    setFindOpen(true);
    requestAnimationFrame(() => {
      findInput.current?.focus();
      findInput.current?.select();
    });
  };
  const closeFind = () => {
    setFindOpen(false);
    area.current?.focus();
  };
  const doReplace = () => {
    if (current < 0) return;
    setUndo((u) => pushUndo(u, text));
    const r = replaceOne(text, matches, current, replacement, find, options);
    setText(r.text);
    setIndex(r.index);
    setNavigated(true);
    const after = findMatches(r.text, find, options);
    setSelect((s) => (after[r.index] ? { match: after[r.index]!, seq: (s?.seq ?? 0) + 1 } : null));
  };
  const doReplaceAll = () => {
    if (matches.length === 0) return;
    setUndo((u) => pushUndo(u, text));
    setText(replaceAll(text, matches, replacement));
    resetSearch();
    setSelect(null);
  };
  const doUndo = () => {
    if (undo.length === 0) return;
    setText(undo[undo.length - 1]!);
    setUndo(undo.slice(0, -1));
    resetSearch();
    setSelect(null);
  };

  const onDialogKey = (e: React.KeyboardEvent) => {
    const mod = e.ctrlKey !== e.metaKey;
    if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f") {
      e.preventDefault();
      openFind();
    } else if (e.key === "F3" && !e.ctrlKey && !e.metaKey && !e.altKey && findOpen && matches.length > 0) {
      e.preventDefault();
      go(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape" && findOpen) {
      e.preventDefault();
      e.stopPropagation();
      closeFind();
    }
  };

  const lines = lineCount(text);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        className="max-w-3xl"
        data-testid="paste-review-dialog"
        onKeyDown={onDialogKey}
        onEscapeKeyDown={(e) => {
          if (findOpen) e.preventDefault();
        }}
        onCloseAutoFocus={(e) => {
          e.preventDefault();
          onCloseFocus?.();
        }}
      >
        <DialogHeader>
          <DialogTitle>Paste multi-line content?</DialogTitle>
          <DialogDescription>
            The clipboard contains <strong>{lines}</strong> lines. Pasting executes each newline as a separate command
            on the remote shell. You can edit the text below first — what you paste is exactly what's sent.
          </DialogDescription>
        </DialogHeader>
        <div>
          <Button
            variant="ghost"
            size="sm"
            data-testid="paste-find-toggle"
            title={`Find & replace (${shortcutText("Mod+F")})`}
            aria-expanded={findOpen}
            onClick={() => (findOpen ? closeFind() : openFind())}
          >
            <Search /> Find & replace
          </Button>
        </div>
        {findOpen ? (
          <div className="flex flex-col gap-2">
            <div className="flex items-center gap-1.5">
              <Input
                ref={findInput}
                placeholder="Find"
                aria-label="Find in paste"
                data-testid="paste-find-input"
                value={find}
                onChange={(e) => {
                  setFind(e.target.value);
                  resetSearch();
                }}
                onKeyDown={(e) => {
                  if (e.nativeEvent.isComposing) return;
                  if (e.key === "Enter" && find !== "") {
                    e.preventDefault();
                    go(e.shiftKey ? -1 : 1);
                  } else if (e.key === "ArrowDown") {
                    e.preventDefault();
                    go(1);
                  } else if (e.key === "ArrowUp") {
                    e.preventDefault();
                    go(-1);
                  }
                }}
                className="h-8 flex-1"
              />
              <span data-testid="paste-find-counter" aria-live="polite" className="w-20 text-xs text-muted-foreground">
                {counterText(find, matches, index)}
              </span>
              <Button
                variant="ghost"
                size="sm"
                data-testid="paste-find-prev"
                title="Find previous (⇧↵ / ↑)"
                disabled={matches.length === 0}
                onClick={() => go(-1)}
              >
                <ChevronUp />
              </Button>
              <Button
                variant="ghost"
                size="sm"
                data-testid="paste-find-next"
                title="Find next (↵ / ↓)"
                disabled={matches.length === 0}
                onClick={() => go(1)}
              >
                <ChevronDown />
              </Button>
              <Toggle
                testId="paste-find-case"
                on={matchCase}
                onClick={() => {
                  setMatchCase(!matchCase);
                  resetSearch();
                }}
              >
                Match case
              </Toggle>
              <Toggle
                testId="paste-find-word"
                on={wholeWord}
                onClick={() => {
                  setWholeWord(!wholeWord);
                  resetSearch();
                }}
              >
                Whole word
              </Toggle>
              <Button
                variant="ghost"
                size="sm"
                data-testid="paste-find-close"
                title="Close find (Esc)"
                onClick={closeFind}
              >
                <X />
              </Button>
            </div>
            <div className="flex items-center gap-1.5">
              <Input
                placeholder="Replace with"
                aria-label="Replace with"
                data-testid="paste-replace-input"
                value={replacement}
                onChange={(e) => setReplacement(e.target.value)}
                onKeyDown={(e) => {
                  if (e.nativeEvent.isComposing) return;
                  if (e.key === "Enter") {
                    e.preventDefault();
                    doReplace();
                  }
                }}
                className="h-8 flex-1"
              />
              <Button
                variant="outline"
                size="sm"
                data-testid="paste-replace-one"
                disabled={current < 0}
                onClick={doReplace}
              >
                Replace
              </Button>
              <Button
                variant="outline"
                size="sm"
                data-testid="paste-replace-all"
                disabled={matches.length === 0}
                onClick={doReplaceAll}
              >
                Replace all
              </Button>
              {undo.length > 0 ? (
                <Button variant="ghost" size="sm" data-testid="paste-undo" onClick={doUndo}>
                  <Undo2 /> Undo
                </Button>
              ) : null}
            </div>
          </div>
        ) : null}
        <textarea
          ref={area}
          aria-label="Pending paste content"
          data-testid="paste-edit-textarea"
          spellCheck={false}
          wrap="off"
          value={text}
          onChange={(e) => setText(e.target.value)}
          className="max-h-[50vh] min-h-32 w-full resize-y overflow-auto rounded-md border bg-background p-2 font-mono text-xs"
        />
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button data-testid="paste-confirm" disabled={text === ""} onClick={() => onConfirm(text)}>
            Paste
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
