// The host of the terminal widget: the device's or the page's theme and
// font, the session's size kept in step, and whatever overlays the screen.
import { forwardRef, useEffect, useRef, type ReactNode } from "react";
import { commandClient, frameworkClient, type Device } from "../api";
import { XtermView, type SearchResult, type XtermHandle } from "../components/terminal/XtermView";
import { themeById } from "../frame/themes";
import { effectiveFontSize } from "../lib/terminalFont";
import { useAppStore } from "../stores/appStore";
import { terminalFontStack } from "../stores/preferences";

const RESIZE_MS = 100;

export interface TerminalScreenProps {
  sessionId: string;
  device: Device | undefined;
  onData(data: string): void;
  onKey(event: KeyboardEvent): boolean;
  onSearchResult(result: SearchResult | null): void;
  children?: ReactNode;
}

export const TerminalScreen = forwardRef<XtermHandle, TerminalScreenProps>(function TerminalScreen(
  { sessionId, device, onData, onKey, onSearchResult, children },
  term,
) {
  const prefs = useAppStore((s) => s.preferences);
  const quickCopy = device?.quick_copy_paste === true;
  const resizeTimer = useRef<number | undefined>(undefined);
  const id = useRef(sessionId);
  id.current = sessionId;
  useEffect(() => () => window.clearTimeout(resizeTimer.current), []);

  const onResize = (size: { cols: number; rows: number }) => {
    window.clearTimeout(resizeTimer.current);
    resizeTimer.current = window.setTimeout(() => {
      commandClient.resizePty(id.current, size.cols, size.rows).catch(() => undefined);
    }, RESIZE_MS);
  };

  const theme = themeById(prefs.themeId).xterm;
  const fontFamily = device?.font_family?.trim() ? device.font_family : prefs.terminalFontFamily;
  return (
    <div className="relative min-h-0 flex-1 p-1" style={{ background: theme.background }}>
      <XtermView
        ref={term}
        keepKey={sessionId}
        theme={theme}
        fontFamily={terminalFontStack(fontFamily)}
        fontSize={effectiveFontSize(device?.font_size, prefs.terminalFontSize)}
        onData={onData}
        onResize={onResize}
        onKey={onKey}
        onSelection={(text) => {
          if (quickCopy && text !== "") navigator.clipboard.writeText(text).catch(() => undefined);
        }}
        onSearchResult={onSearchResult}
        onOpenLink={(url) => void frameworkClient.openUrl(url).catch(() => undefined)}
      />
      {children}
    </div>
  );
});
