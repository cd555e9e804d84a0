// Pastes into a terminal: one line goes straight in, text that could run
// more than one command is shown for review first, wherever it comes from
// (the paste chord, the browser's paste, a middle click, a drop).
import { useState, type ClipboardEvent, type DragEvent, type RefObject } from "react";
import type { XtermHandle } from "../components/terminal/XtermView";
import { needsReview } from "./pasteReview";
import { PasteReviewDialog } from "./PasteReviewDialog";

export function usePasteGuard(term: RefObject<XtermHandle>) {
  const [review, setReview] = useState<string | null>(null);

  const paste = (text: string) => {
    if (text === "") return;
    if (needsReview(text)) setReview(text);
    else term.current?.paste(text);
  };

  const readClipboard = () => {
    navigator.clipboard.readText().then(paste, () => undefined);
  };

  // The browser's own paste into the widget, stopped when it needs a review.
  const onPasteCapture = (e: ClipboardEvent) => {
    const text = e.clipboardData.getData("text/plain");
    if (needsReview(text)) {
      e.preventDefault();
      e.stopPropagation();
      setReview(text);
    }
  };
  const onDragOver = (e: DragEvent) => {
    if (e.dataTransfer.types.includes("text/plain")) e.preventDefault();
  };
  const onDrop = (e: DragEvent) => {
    const text = e.dataTransfer.getData("text/plain");
    if (text) {
      e.preventDefault();
      paste(text);
    }
  };

  const dialog = (
    <PasteReviewDialog
      open={review !== null}
      text={review ?? ""}
      onOpenChange={(open) => {
        if (!open) setReview(null);
      }}
      onConfirm={(text) => {
        setReview(null);
        term.current?.paste(text);
      }}
      onCloseFocus={() => term.current?.focus()}
    />
  );

  return { readClipboard, paste, handlers: { onPasteCapture, onDragOver, onDrop }, dialog };
}
