import { useEffect } from "react";
import { runAction, type ActionContext } from "./actions";
import { pageActionContext } from "./actionContext";
import { isTerminalElement, matchShortcut } from "./shortcuts";

/** The window-wide shortcuts; installed once by the root view. */
export function useGlobalShortcuts(ctx: ActionContext = pageActionContext): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = matchShortcut(event, isTerminalElement(document.activeElement));
      if (action === null) return;
      event.preventDefault();
      runAction(action, ctx);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [ctx]);
}
