// The find and replace bar of the paste review: the search with its options,
// stepping through matches, replacing one or all, and undoing a replacement.
import { ChevronDown, ChevronUp, Undo2, X } from "lucide-react";
import type { ReactNode, RefObject } from "react";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { cn } from "../lib/cn";
import { counterText } from "./pasteReview";
import type { PasteFind } from "./usePasteFind";

function Toggle({
  on,
  onClick,
  testId,
  children,
}: {
  on: boolean;
  onClick(): void;
  testId: string;
  children: ReactNode;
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

export function PasteFindBar({
  find: f,
  inputRef,
  onClose,
}: {
  find: PasteFind;
  inputRef: RefObject<HTMLInputElement>;
  onClose(): void;
}) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-1.5">
        <Input
          ref={inputRef}
          placeholder="Find"
          aria-label="Find in paste"
          data-testid="paste-find-input"
          value={f.find}
          onChange={(e) => f.setFind(e.target.value)}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (e.key === "Enter" && f.find !== "") {
              e.preventDefault();
              f.go(e.shiftKey ? -1 : 1);
            } else if (e.key === "ArrowDown") {
              e.preventDefault();
              f.go(1);
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              f.go(-1);
            }
          }}
          className="h-8 flex-1"
        />
        <span data-testid="paste-find-counter" aria-live="polite" className="w-20 text-xs text-muted-foreground">
          {counterText(f.find, f.matches, f.index)}
        </span>
        <Button
          variant="ghost"
          size="sm"
          data-testid="paste-find-prev"
          title="Find previous (⇧↵ / ↑)"
          disabled={f.matches.length === 0}
          onClick={() => f.go(-1)}
        >
          <ChevronUp />
        </Button>
        <Button
          variant="ghost"
          size="sm"
          data-testid="paste-find-next"
          title="Find next (↵ / ↓)"
          disabled={f.matches.length === 0}
          onClick={() => f.go(1)}
        >
          <ChevronDown />
        </Button>
        <Toggle testId="paste-find-case" on={f.matchCase} onClick={f.toggleMatchCase}>
          Match case
        </Toggle>
        <Toggle testId="paste-find-word" on={f.wholeWord} onClick={f.toggleWholeWord}>
          Whole word
        </Toggle>
        <Button variant="ghost" size="sm" data-testid="paste-find-close" title="Close find (Esc)" onClick={onClose}>
          <X />
        </Button>
      </div>
      <div className="flex items-center gap-1.5">
        <Input
          placeholder="Replace with"
          aria-label="Replace with"
          data-testid="paste-replace-input"
          value={f.replacement}
          onChange={(e) => f.setReplacement(e.target.value)}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (e.key === "Enter") {
              e.preventDefault();
              f.replace();
            }
          }}
          className="h-8 flex-1"
        />
        <Button
          variant="outline"
          size="sm"
          data-testid="paste-replace-one"
          disabled={f.current < 0}
          onClick={f.replace}
        >
          Replace
        </Button>
        <Button
          variant="outline"
          size="sm"
          data-testid="paste-replace-all"
          disabled={f.matches.length === 0}
          onClick={f.replaceAll}
        >
          Replace all
        </Button>
        {f.canUndo ? (
          <Button variant="ghost" size="sm" data-testid="paste-undo" onClick={f.undo}>
            <Undo2 /> Undo
          </Button>
        ) : null}
      </div>
    </div>
  );
}
