// The keys a terminal handles before the widget sees them: its own chords,
// the frame's chords it lets through, and Enter on an ended session.
import { emit } from "../../../api";
import { frameTakesFromTerminal } from "../../../frame/shortcuts";
import { isMacPlatform } from "../../../lib/platform";
import { appStore } from "../../../stores/appStore";

export interface TerminalKeyTarget {
  toggleSearch(): void;
  copySelection(): void;
  pasteClipboard(): void;
  /** Starts a new session in the pane when the current one has ended; false while it runs. */
  reconnectIfEnded(): boolean;
}

/** True keeps the key from the widget. */
export function terminalKeyHandler(target: TerminalKeyTarget): (e: KeyboardEvent) => boolean {
  return (e) => {
    if (e.type !== "keydown") return false;
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key;
    if (mod && !e.altKey && !e.shiftKey && key.toLowerCase() === "f") {
      e.preventDefault();
      target.toggleSearch();
      return true;
    }
    // The widget would send the frame's chords (Ctrl+K, Ctrl+J…) to the session and stop the press there.
    if (frameTakesFromTerminal(e)) return true;
    if (mod && !e.altKey && e.shiftKey && key.toLowerCase() === "k") {
      e.preventDefault();
      void emit("menu:clear-terminal");
      return true;
    }
    if (mod && !e.altKey && (key === "+" || key === "=")) {
      e.preventDefault();
      const s = appStore.getState();
      s.setTerminalFontSize((s.preferences.terminalFontSize ?? 13) + 1);
      return true;
    }
    if (mod && !e.altKey && (key === "-" || key === "_")) {
      e.preventDefault();
      const s = appStore.getState();
      s.setTerminalFontSize((s.preferences.terminalFontSize ?? 13) - 1);
      return true;
    }
    if (mod && !e.altKey && !e.shiftKey && key === "0") {
      e.preventDefault();
      appStore.getState().setTerminalFontSize(null);
      return true;
    }
    if (!isMacPlatform() && e.ctrlKey && e.shiftKey && !e.metaKey && !e.altKey && key.toLowerCase() === "c") {
      e.preventDefault();
      target.copySelection();
      return true;
    }
    if (!isMacPlatform() && e.ctrlKey && e.shiftKey && !e.metaKey && !e.altKey && key.toLowerCase() === "v") {
      e.preventDefault();
      target.pasteClipboard();
      return true;
    }
    if (key === "Enter" && !mod && !e.altKey && !e.shiftKey) return target.reconnectIfEnded();
    return false;
  };
}
