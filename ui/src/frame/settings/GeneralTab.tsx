import { useFeatureEnabled } from "../../api";
import { isMacPlatform } from "../../lib/platform";
import { toastSuccess } from "../../lib/toast";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../components/ui/select";
import { SwitchButton } from "../../components/ui/switch-button";
import { useAppStore } from "../../stores/appStore";
import { CHAT_FONT_SIZE, TERMINAL_FONT_SIZE } from "../../stores/preferences";
import { DEFAULT_THEME_ID, THEMES } from "../themes";
import { CaptureFolderRow } from "./CaptureFolderRow";
import { SettingsBundleRow } from "./SettingsBundleRow";
import { SettingsRow } from "./SettingsRow";
import { SizeStepper } from "./SizeStepper";
import { TerminalFontRow } from "./TerminalFontRow";

function ThemeRow() {
  const themeId = useAppStore((s) => s.preferences.themeId);
  const setThemeId = useAppStore((s) => s.setThemeId);
  return (
    <SettingsRow
      testId="general-theme-row"
      title="Theme"
      help="Applies to the window (sidebar, dialogs) and to the terminal's text, background and cursor colours."
    >
      <Select
        value={themeId ?? DEFAULT_THEME_ID}
        onValueChange={(id) => {
          setThemeId(id);
          toastSuccess(`Theme: ${THEMES.find((t) => t.id === id)?.name ?? id}`);
        }}
      >
        <SelectTrigger className="w-48" data-testid="general-theme-select" aria-label="Theme">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {THEMES.map((t) => (
            <SelectItem key={t.id} value={t.id} hint={t.mode} data-testid={`general-theme-option-${t.id}`}>
              {t.name}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </SettingsRow>
  );
}

function CloseWarningRow() {
  const warn = useAppStore((s) => s.preferences.warnOnSessionClose);
  const setWarn = useAppStore((s) => s.setWarnOnSessionClose);
  return (
    <SettingsRow
      testId="general-close-warning-row"
      title="Confirm before closing a connected session"
      help={
        <>
          On by default, so a misclick on a tab's ✕ can't drop a live session. Turn it off to close on the click. Two
          prompts are deliberately kept either way: <strong>Close all tabs</strong> and quitting the app, because those
          close your whole workspace at once — and a Files tab with transfers still in flight, because that one warns
          about losing work rather than about disconnecting.
        </>
      }
    >
      <SwitchButton
        checked={warn}
        onToggle={() => setWarn(!warn)}
        label="Confirm before closing a connected session"
        testId="general-close-warning-toggle"
      />
    </SettingsRow>
  );
}

function InfoRow({ title, text }: { title: string; text: string }) {
  return <SettingsRow testId={`general-info-${title.toLowerCase().replace(/ /g, "-")}`} title={title} help={text} />;
}

export function GeneralTab() {
  const terminalSize = useAppStore((s) => s.preferences.terminalFontSize);
  const chatSize = useAppStore((s) => s.preferences.chatFontSize);
  const setTerminalSize = useAppStore((s) => s.setTerminalFontSize);
  const setChatSize = useAppStore((s) => s.setChatFontSize);
  const pcapEnabled = useFeatureEnabled("pcap");
  return (
    <div className="flex flex-col gap-3">
      <ThemeRow />
      <CloseWarningRow />
      <SettingsRow
        testId="general-font-size-row"
        title="Terminal font size"
        help={`Applies to every terminal pane. Inside a pane, ${isMacPlatform() ? "⌘+ / ⌘− / ⌘0" : "Ctrl++ / Ctrl+− / Ctrl+0"} make the text larger, smaller, or the default size.`}
      >
        <SizeStepper
          value={terminalSize}
          bounds={TERMINAL_FONT_SIZE}
          set={setTerminalSize}
          testPrefix="general-font-size"
          what="terminal"
        />
      </SettingsRow>
      <SettingsRow
        testId="general-chat-font-size-row"
        title="Chat font size"
        help="Applies to the agent chat panel's messages. Independent of the terminal font size."
      >
        <SizeStepper
          value={chatSize}
          bounds={CHAT_FONT_SIZE}
          set={setChatSize}
          testPrefix="general-chat-font-size"
          what="chat"
        />
      </SettingsRow>
      <TerminalFontRow />
      {pcapEnabled ? <CaptureFolderRow /> : null}
      <SettingsBundleRow />
      <InfoRow
        title="Scrollback size"
        text="Each terminal session keeps its last 32,768 lines of output, up to 4 MiB."
      />
    </div>
  );
}
