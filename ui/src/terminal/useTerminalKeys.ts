// The keys a terminal handles before the widget sees them: its own chords
// (run as actions on this pane), the frame's chords it lets through, and
// Enter on an ended session.
import { runAction, type TerminalTarget } from "../frame/actions";
import { pageActionContext } from "../frame/actionContext";
import { frameTakesFromTerminal, matchTerminalShortcut } from "../frame/shortcuts";
import { isMacPlatform } from "../lib/platform";

export interface TerminalKeyTarget extends TerminalTarget {
  /** Starts a new session in the pane when the current one has ended; false while it runs. */
  reconnectIfEnded(): boolean;
}

/** True keeps the key from the widget. */
export function terminalKeyHandler(target: TerminalKeyTarget): (e: KeyboardEvent) => boolean {
  return (e) => {
    if (e.type !== "keydown") return false;
    const own = matchTerminalShortcut(e, isMacPlatform());
    if (own !== null) {
      e.preventDefault();
      runAction(own, { ...pageActionContext, terminal: target });
      return true;
    }
    // The widget would send the frame's chords (Ctrl+K, Ctrl+J…) to the session and stop the press there.
    if (frameTakesFromTerminal(e)) return true;
    const bare = !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
    if (e.key === "Enter" && bare) return target.reconnectIfEnded();
    return false;
  };
}
