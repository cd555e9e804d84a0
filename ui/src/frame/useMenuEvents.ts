import { useEffect } from "react";
import { commandClient, subscribe } from "../api";
import { useAppStore } from "../stores/appStore";
import { MENU_EVENTS, runAction, type ActionContext } from "./actions";
import { pageActionContext } from "./actionContext";

/** The application menu's events, and its two check items kept in step with the preferences. */
export function useMenuEvents(ctx: ActionContext = pageActionContext): void {
  useEffect(() => {
    const unsubscribe = MENU_EVENTS.map(([event, action]) => subscribe(event, () => runAction(action, ctx)));
    return () => unsubscribe.forEach((u) => u());
  }, [ctx]);

  const showButtonBar = useAppStore((s) => s.preferences.showButtonBar);
  const showBroadcastBar = useAppStore((s) => s.preferences.showBroadcastBar);
  useEffect(() => {
    commandClient.setMenuChecked("view-button-bar", showButtonBar).catch(() => {});
  }, [showButtonBar]);
  useEffect(() => {
    commandClient.setMenuChecked("view-broadcast-bar", showBroadcastBar).catch(() => {});
  }, [showBroadcastBar]);
}
