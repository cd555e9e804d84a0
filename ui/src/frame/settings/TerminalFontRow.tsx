import { useState } from "react";
import { Input } from "../../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../components/ui/select";
import { useAppStore } from "../../stores/appStore";
import { SettingsRow } from "./SettingsRow";
import { useTerminalFonts } from "./terminalFonts";

const SYSTEM = "__system__";
const CUSTOM = "__custom__";

export function TerminalFontRow() {
  const family = useAppStore((s) => s.preferences.terminalFontFamily);
  const setFamily = useAppStore((s) => s.setTerminalFontFamily);
  const fonts = useTerminalFonts();
  const [customChosen, setCustomChosen] = useState(false);
  const [draft, setDraft] = useState(family ?? "");

  const families = fonts.data ?? (family ? [family] : []);
  const inList = family !== null && families.includes(family);
  const value = customChosen ? CUSTOM : family === null ? SYSTEM : inList ? family : fonts.data ? CUSTOM : family;
  const showInput = value === CUSTOM;

  const commit = () => setFamily(draft.trim() === "" ? null : draft);

  return (
    <SettingsRow
      testId="general-font-family-row"
      title="Terminal font"
      help="Monospace fonts installed on this machine — only ones the terminal renderer can actually use are listed. Applies to every pane. Custom… accepts a hand-written family or fallback stack."
      below={
        showInput ? (
          <div className="mt-3 flex justify-end">
            <Input
              className="w-56"
              data-testid="general-font-family-input"
              aria-label="Custom terminal font family"
              placeholder="e.g. JetBrains Mono, Menlo"
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              onBlur={commit}
              onKeyDown={(e) => {
                if (e.key === "Enter") commit();
              }}
            />
          </div>
        ) : null
      }
    >
      <Select
        value={value}
        onValueChange={(next) => {
          if (next === CUSTOM) {
            setCustomChosen(true);
            setDraft(family ?? "");
            return;
          }
          setCustomChosen(false);
          setFamily(next === SYSTEM ? null : next);
        }}
      >
        <SelectTrigger className="w-56" data-testid="general-font-family-select" aria-label="Terminal font family">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value={SYSTEM}>System default</SelectItem>
          {families.map((f) => (
            <SelectItem key={f} value={f} style={{ fontFamily: `"${f.replaceAll('"', "")}", monospace` }}>
              {f}
            </SelectItem>
          ))}
          <SelectItem value={CUSTOM}>Custom…</SelectItem>
        </SelectContent>
      </Select>
    </SettingsRow>
  );
}
