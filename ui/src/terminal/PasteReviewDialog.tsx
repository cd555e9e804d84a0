// Shows a multi-line paste before it is sent, editable, with find and replace.
import { shortcutText } from "../frame/shortcuts";
import { Search } from "lucide-react";
import { useRef, useState } from "react";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { lineCount } from "./pasteReview";
import { PasteFindBar } from "./PasteFindBar";
import { usePasteFind } from "./usePasteFind";
import { useRevealMatch } from "./useRevealMatch";

export interface PasteReviewDialogProps {
  open: boolean;
  text: string;
  onOpenChange(open: boolean): void;
  onConfirm(text: string): void;
  onCloseFocus?(): void;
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
  const f = usePasteFind(text, setText);
  const area = useRef<HTMLTextAreaElement>(null);
  const findInput = useRef<HTMLInputElement>(null);
  useRevealMatch(area, f.select, text);

  // Reset while rendering, not in an effect: the dialog's first frame must already show the new paste.
  const [shown, setShown] = useState<string | null>(open ? incoming : null);
  const wanted = open ? incoming : null;
  if (wanted !== shown) {
    setShown(wanted);
    if (open) {
      setText(incoming);
      setFindOpen(false);
      f.reset();
    }
  }

  const openFind = () => {
    const el = area.current;
    if (el && el.selectionStart !== el.selectionEnd) {
      const picked = text.slice(el.selectionStart, el.selectionEnd);
      if (!/[\r\n]/.test(picked)) f.setFind(picked);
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

  const onDialogKey = (e: React.KeyboardEvent) => {
    const mod = e.ctrlKey !== e.metaKey;
    if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f") {
      e.preventDefault();
      openFind();
    } else if (e.key === "F3" && !e.ctrlKey && !e.metaKey && !e.altKey && findOpen && f.matches.length > 0) {
      e.preventDefault();
      f.go(e.shiftKey ? -1 : 1);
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
        {findOpen ? <PasteFindBar find={f} inputRef={findInput} onClose={closeFind} /> : null}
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
