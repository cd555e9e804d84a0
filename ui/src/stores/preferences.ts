// The user's look-and-feel choices, kept in the web view's local storage as
// one JSON record. Every field is validated when it is read back, so that a
// damaged or hand-edited value falls back to its default instead of breaking
// the page.
import { pageStorage, readKey, writeKey, type KeyValueStore } from "./storage";

export const PREFERENCES_KEY = "velmora.preferences";

/** Every local storage key of the page. */
export const STORAGE_KEYS = {
  preferences: PREFERENCES_KEY,
  dismissedNoticeIds: "velmora.dismissedNoticeIds",
  offlineBannerDismissed: "velmora.offlineBannerDismissed",
  updateSkippedVersion: "velmora.updateSkippedVersion",
  collections: "velmora.collections",
  apiVariables: "velmora.apiVariables",
  apiUserCollections: "velmora.apiUserCollections",
  workspace: "velmora.workspace",
} as const;

export interface BarButton {
  id: string;
  label: string;
  value: string;
  color?: string;
  target?: "agent";
}

export interface ButtonBar {
  id: string;
  name: string;
  buttons: BarButton[];
}

export interface Preferences {
  themeId: string | null;
  chatPanelWidth: number | null;
  sidebarWidth: number | null;
  chatPanelOpen: boolean | null;
  terminalFontSize: number | null;
  terminalFontFamily: string | null;
  chatFontSize: number | null;
  collapsedGroups: Record<string, true>;
  showButtonBar: boolean;
  buttonBars: ButtonBar[];
  activeButtonBarId: string;
  showBroadcastBar: boolean;
  notifyOnUnfocusedComplete: boolean;
  chatSendOnEnter: boolean;
  chatLabelsById: Record<string, string>;
  warnOnSessionClose: boolean;
}

export interface SizeBounds {
  min: number;
  max: number;
  fallback: number;
}

export const TERMINAL_FONT_SIZE: SizeBounds = { min: 8, max: 32, fallback: 13 };
export const CHAT_FONT_SIZE: SizeBounds = { min: 10, max: 24, fallback: 14 };

export const FONT_FALLBACK_STACK = 'ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace';

const MAX_FONT_FAMILY = 160;
const MAX_BARS = 12;
const MAX_BUTTONS = 50;
const MAX_LABEL = 48;
const MAX_VALUE = 1024;
const MAX_BAR_NAME = 32;
const MAX_CHAT_LABEL = 60;
const MAX_CHAT_LABELS = 16;

export function newId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  // Pages outside a secure context lack randomUUID; build a version 4 UUID by hand.
  const bytes = new Uint8Array(16);
  c.getRandomValues(bytes);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Code points, so that a cut never splits a surrogate pair. */
function cut(text: string, max: number): string {
  const points = [...text];
  return points.length <= max ? text : points.slice(0, max).join("");
}

// ---- Fields ------------------------------------------------------------------

/** A stored size: a finite number, rounded and clamped; anything else is unset. */
export function readFontSize(value: unknown, bounds: SizeBounds): number | null {
  if (!isFiniteNumber(value)) return null;
  return Math.min(bounds.max, Math.max(bounds.min, Math.round(value)));
}

/** A size the user sets: null unsets it, a non-finite number means the default. */
export function settableFontSize(value: number | null, bounds: SizeBounds): number | null {
  if (value === null) return null;
  if (!Number.isFinite(value)) return bounds.fallback;
  return Math.min(bounds.max, Math.max(bounds.min, Math.round(value)));
}

export function cleanFontFamily(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const family = cut(value.trim(), MAX_FONT_FAMILY).trim();
  return family === "" ? null : family;
}

/** The terminal's font: the chosen family in front of the fallback stack. */
export function terminalFontStack(family: string | null): string {
  return family ? `${family}, ${FONT_FALLBACK_STACK}` : FONT_FALLBACK_STACK;
}

// ---- Device colours ----------------------------------------------------------

export const NAMED_COLORS = ["red", "amber", "green", "blue", "purple", "cyan", "slate"] as const;
export type NamedColor = (typeof NAMED_COLORS)[number];

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

export function isDeviceColor(value: unknown): value is string {
  return typeof value === "string" && ((NAMED_COLORS as readonly string[]).includes(value) || HEX_COLOR.test(value));
}

export function normalizeColor(color: string): string {
  return HEX_COLOR.test(color) ? color.toLowerCase() : color;
}

export function deviceColorCss(color: unknown): string | undefined {
  if (!isDeviceColor(color)) return undefined;
  return HEX_COLOR.test(color) ? color.toLowerCase() : `hsl(var(--device-${color}))`;
}

export function deviceColorStyle(color: unknown): { backgroundColor: string; borderColor: string } | undefined {
  const css = deviceColorCss(color);
  if (!css) return undefined;
  return {
    backgroundColor: `color-mix(in srgb, ${css} 22%, transparent)`,
    borderColor: `color-mix(in srgb, ${css} 50%, transparent)`,
  };
}

/** Whether dark text reads better on this colour. */
export function isLightHex(color: unknown): boolean {
  if (typeof color !== "string" || !HEX_COLOR.test(color)) return false;
  const n = Number.parseInt(color.slice(1), 16);
  const r = (n >> 16) & 0xff;
  const g = (n >> 8) & 0xff;
  const b = n & 0xff;
  return 0.299 * r + 0.587 * g + 0.114 * b > 160;
}

// ---- Button bars -------------------------------------------------------------

export function validateBarName(value: unknown, fallback = "Default"): string {
  if (typeof value !== "string") return fallback;
  const name = cut(value.trim(), MAX_BAR_NAME).trim();
  return name === "" ? fallback : name;
}

function validateButton(entry: unknown): BarButton | null {
  if (!isRecord(entry)) return null;
  const { id, label, value, color, target } = entry;
  if (typeof id !== "string" || typeof label !== "string" || typeof value !== "string") return null;
  const shortLabel = cut(label, MAX_LABEL);
  if (shortLabel.trim() === "") return null;
  const button: BarButton = { id, label: shortLabel, value: cut(value, MAX_VALUE) };
  if (isDeviceColor(color)) button.color = normalizeColor(color);
  if (target === "agent") button.target = "agent";
  return button;
}

export function validateButtons(value: unknown): BarButton[] {
  if (!Array.isArray(value)) return [];
  const buttons: BarButton[] = [];
  for (const entry of value) {
    if (buttons.length === MAX_BUTTONS) break;
    const button = validateButton(entry);
    if (button) buttons.push(button);
  }
  return buttons;
}

export function readButtonBars(stored: unknown, legacyButtons: unknown): ButtonBar[] {
  if (Array.isArray(stored)) {
    const bars: ButtonBar[] = [];
    for (const entry of stored) {
      if (bars.length === MAX_BARS) break;
      if (!isRecord(entry) || typeof entry.id !== "string" || entry.id === "") continue;
      bars.push({
        id: entry.id,
        name: validateBarName(entry.name),
        buttons: validateButtons(entry.buttons),
      });
    }
    if (bars.length > 0) return bars;
  }
  const legacy = validateButtons(legacyButtons);
  return [{ id: newId(), name: "Default", buttons: legacy }];
}

// ---- Chat labels -------------------------------------------------------------

/** The stored form of a chat's label, or null when nothing is left of it. */
export function chatLabelStoredForm(label: string): string | null {
  const stored = cut(label.trim(), MAX_CHAT_LABEL).trim();
  return stored === "" ? null : stored;
}

export function validateChatLabels(value: unknown): Record<string, string> {
  if (!isRecord(value)) return {};
  const kept: [string, string][] = [];
  for (const [id, label] of Object.entries(value)) {
    if (typeof label !== "string") continue;
    const stored = chatLabelStoredForm(label);
    if (stored !== null) kept.push([id, stored]);
  }
  return Object.fromEntries(kept.slice(-MAX_CHAT_LABELS));
}

// ---- The record --------------------------------------------------------------

export function defaultPreferences(): Preferences {
  const bar: ButtonBar = { id: newId(), name: "Default", buttons: [] };
  return {
    themeId: null,
    chatPanelWidth: null,
    sidebarWidth: null,
    chatPanelOpen: null,
    terminalFontSize: null,
    terminalFontFamily: null,
    chatFontSize: null,
    collapsedGroups: {},
    showButtonBar: false,
    buttonBars: [bar],
    activeButtonBarId: bar.id,
    showBroadcastBar: false,
    notifyOnUnfocusedComplete: true,
    chatSendOnEnter: true,
    chatLabelsById: {},
    warnOnSessionClose: true,
  };
}

function readCollapsedGroups(value: unknown): Record<string, true> {
  if (!isRecord(value)) return {};
  const groups: Record<string, true> = {};
  for (const [path, mark] of Object.entries(value)) if (mark === true) groups[path] = true;
  return groups;
}

/** Every field read back from a parsed stored value; a non-object gives the defaults. */
export function readPreferences(stored: unknown): Preferences {
  if (!isRecord(stored)) return defaultPreferences();
  const bars = readButtonBars(stored.buttonBars, stored.buttonBarButtons);
  const activeId = stored.activeButtonBarId;
  return {
    themeId: typeof stored.themeId === "string" ? stored.themeId : null,
    chatPanelWidth: isFiniteNumber(stored.chatPanelWidth) ? stored.chatPanelWidth : null,
    sidebarWidth: isFiniteNumber(stored.sidebarWidth) ? stored.sidebarWidth : null,
    chatPanelOpen: typeof stored.chatPanelOpen === "boolean" ? stored.chatPanelOpen : null,
    terminalFontSize: readFontSize(stored.terminalFontSize, TERMINAL_FONT_SIZE),
    terminalFontFamily: cleanFontFamily(stored.terminalFontFamily),
    chatFontSize: readFontSize(stored.chatFontSize, CHAT_FONT_SIZE),
    collapsedGroups: readCollapsedGroups(stored.collapsedGroups),
    showButtonBar: stored.showButtonBar === true,
    buttonBars: bars,
    activeButtonBarId: typeof activeId === "string" && bars.some((b) => b.id === activeId) ? activeId : bars[0]!.id,
    showBroadcastBar: stored.showBroadcastBar === true,
    notifyOnUnfocusedComplete: stored.notifyOnUnfocusedComplete !== false,
    chatSendOnEnter: stored.chatSendOnEnter !== false,
    chatLabelsById: validateChatLabels(stored.chatLabelsById),
    warnOnSessionClose: stored.warnOnSessionClose !== false,
  };
}

/** The stored record, or the defaults when storage or its text cannot be read. */
export function loadPreferences(storage: KeyValueStore | null = pageStorage()): Preferences {
  const text = readKey(PREFERENCES_KEY, storage);
  if (text === null) return defaultPreferences();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return defaultPreferences();
  }
  return readPreferences(parsed);
}

/** Writes the whole record; a refused write leaves the change in effect for this run only. */
export function savePreferences(preferences: Preferences, storage: KeyValueStore | null = pageStorage()): void {
  writeKey(PREFERENCES_KEY, JSON.stringify(preferences), storage);
}

/** The stored text as it is, for the settings bundle. */
export function readRawPreferences(storage: KeyValueStore | null = pageStorage()): string | null {
  return readKey(PREFERENCES_KEY, storage);
}

/** Stores a bundle's preferences text for the next launch; refuses text that is not JSON. */
export function writeRawPreferences(text: string, storage: KeyValueStore | null = pageStorage()): boolean {
  try {
    JSON.parse(text);
  } catch {
    return false;
  }
  return writeKey(PREFERENCES_KEY, text, storage);
}

// ---- Changes to the record (pure; the store saves and publishes them) ----------

export interface ButtonChanges {
  label: string;
  value: string;
  color?: string | null;
  target?: string | null;
}

function withActiveBar(p: Preferences, change: (bar: ButtonBar) => ButtonBar | null): Preferences {
  const index = p.buttonBars.findIndex((b) => b.id === p.activeButtonBarId);
  if (index < 0) return p;
  const next = change(p.buttonBars[index]!);
  if (next === null) return p;
  const buttonBars = [...p.buttonBars];
  buttonBars[index] = next;
  return { ...p, buttonBars };
}

export function addButton(
  p: Preferences,
  label: string,
  value: string,
  color?: string | null,
  target?: string | null,
): Preferences {
  return withActiveBar(p, (bar) => {
    if (bar.buttons.length >= MAX_BUTTONS) return null;
    const button: BarButton = { id: newId(), label: cut(label, MAX_LABEL), value: cut(value, MAX_VALUE) };
    if (isDeviceColor(color)) button.color = normalizeColor(color);
    if (target === "agent") button.target = "agent";
    return { ...bar, buttons: [...bar.buttons, button] };
  });
}

export function updateButton(p: Preferences, buttonId: string, changes: ButtonChanges): Preferences {
  return withActiveBar(p, (bar) => {
    if (!bar.buttons.some((b) => b.id === buttonId)) return null;
    return {
      ...bar,
      buttons: bar.buttons.map((b) => {
        if (b.id !== buttonId) return b;
        const next: BarButton = {
          id: b.id,
          label: cut(changes.label, MAX_LABEL),
          value: cut(changes.value, MAX_VALUE),
        };
        if (isDeviceColor(changes.color)) next.color = normalizeColor(changes.color);
        if (changes.target === "agent") next.target = "agent";
        return next;
      }),
    };
  });
}

export function removeButton(p: Preferences, buttonId: string): Preferences {
  return withActiveBar(p, (bar) =>
    bar.buttons.some((b) => b.id === buttonId)
      ? { ...bar, buttons: bar.buttons.filter((b) => b.id !== buttonId) }
      : null,
  );
}

export function addBar(p: Preferences, name: string): Preferences {
  if (p.buttonBars.length >= MAX_BARS) return p;
  const bar: ButtonBar = { id: newId(), name: validateBarName(name), buttons: [] };
  return { ...p, buttonBars: [...p.buttonBars, bar], activeButtonBarId: bar.id };
}

export function renameBar(p: Preferences, barId: string, name: string): Preferences {
  const bar = p.buttonBars.find((b) => b.id === barId);
  if (!bar) return p;
  const validated = validateBarName(name, bar.name);
  if (validated === bar.name) return p;
  return {
    ...p,
    buttonBars: p.buttonBars.map((b) => (b.id === barId ? { ...b, name: validated } : b)),
  };
}

export function removeBar(p: Preferences, barId: string): Preferences {
  const index = p.buttonBars.findIndex((b) => b.id === barId);
  if (p.buttonBars.length <= 1 || index < 0) return p;
  const buttonBars = p.buttonBars.filter((b) => b.id !== barId);
  let activeButtonBarId = p.activeButtonBarId;
  if (activeButtonBarId === barId) activeButtonBarId = (buttonBars[index] ?? buttonBars[index - 1])!.id;
  return { ...p, buttonBars, activeButtonBarId };
}

export function setActiveBar(p: Preferences, barId: string): Preferences {
  if (p.activeButtonBarId === barId || !p.buttonBars.some((b) => b.id === barId)) return p;
  return { ...p, activeButtonBarId: barId };
}

export function cycleBar(p: Preferences, step: 1 | -1): Preferences {
  const count = p.buttonBars.length;
  if (count < 2) return p;
  const index = p.buttonBars.findIndex((b) => b.id === p.activeButtonBarId);
  const next = p.buttonBars[(index + step + count) % count]!;
  return { ...p, activeButtonBarId: next.id };
}

export function toggleGroupCollapsed(p: Preferences, path: string): Preferences {
  const collapsedGroups = { ...p.collapsedGroups };
  if (collapsedGroups[path]) delete collapsedGroups[path];
  else collapsedGroups[path] = true;
  return { ...p, collapsedGroups };
}

/** Opens every given group and its ancestors; the same record when none was collapsed. */
export function expandGroups(p: Preferences, paths: readonly string[]): Preferences {
  const collapsedGroups = { ...p.collapsedGroups };
  let removed = false;
  for (const path of paths) {
    const segments = path.split("/").filter((s) => s !== "");
    for (let i = 1; i <= segments.length; i++) {
      const prefix = segments.slice(0, i).join("/");
      if (collapsedGroups[prefix]) {
        delete collapsedGroups[prefix];
        removed = true;
      }
    }
  }
  return removed ? { ...p, collapsedGroups } : p;
}
