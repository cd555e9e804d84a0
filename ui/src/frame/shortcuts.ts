// Which action a key press asks for. The frame's few chords reach it from
// anywhere, a focused terminal included; a focused terminal has a few chords
// of its own and keeps every other Ctrl chord its programs need.
import { isMacPlatform } from "../lib/platform";
import type { ActionId } from "./actions";

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const PRIMARY_KEYS: Record<string, ActionId> = {
  k: "toggle-palette",
  b: "nav-toggle-sidebar",
  i: "nav-toggle-session-info",
  j: "nav-toggle-chat",
  t: "nav-new-chat",
};

/**
 * The action for a key press, or null when the frame leaves the press alone
 * (its default action then stays, and a focused terminal gets it).
 */
export function matchShortcut(press: KeyPress, terminalFocused: boolean): ActionId | null {
  const oneModifier = press.ctrlKey !== press.metaKey;
  const key = press.key.toLowerCase();
  if (oneModifier && press.shiftKey && !press.altKey && key === "k") {
    // A focused terminal clears itself through its own key handler.
    return terminalFocused ? null : "clear-terminal";
  }
  // A browser keeps Ctrl+T for its own new tab: a served page offers this one too.
  if (oneModifier && press.altKey && !press.shiftKey && key === "n") return "nav-new-chat";
  if (!oneModifier || press.shiftKey || press.altKey) return null;
  return PRIMARY_KEYS[key] ?? null;
}

/**
 * Whether a focused terminal leaves the press to the frame: the frame's own
 * chords win over the terminal, every other key stays the terminal's.
 */
export function frameTakesFromTerminal(press: KeyPress): boolean {
  return matchShortcut(press, true) !== null;
}

interface TerminalChord {
  action: ActionId;
  matches(press: KeyPress, mac: boolean): boolean;
}

const modOnly = (p: KeyPress) => (p.ctrlKey || p.metaKey) && !p.altKey;
// Ctrl+Shift copies and pastes where Ctrl+C and Ctrl+V belong to the session; macOS has Command for them.
const ctrlShift = (p: KeyPress, mac: boolean) => !mac && p.ctrlKey && p.shiftKey && !p.metaKey && !p.altKey;

const TERMINAL_CHORDS: readonly TerminalChord[] = [
  { action: "terminal-find", matches: (p) => modOnly(p) && !p.shiftKey && p.key.toLowerCase() === "f" },
  { action: "clear-terminal", matches: (p) => modOnly(p) && p.shiftKey && p.key.toLowerCase() === "k" },
  // With or without Shift, as "+" and "=" share a key on most layouts.
  { action: "terminal-font-larger", matches: (p) => modOnly(p) && (p.key === "+" || p.key === "=") },
  { action: "terminal-font-smaller", matches: (p) => modOnly(p) && (p.key === "-" || p.key === "_") },
  { action: "terminal-font-reset", matches: (p) => modOnly(p) && !p.shiftKey && p.key === "0" },
  { action: "terminal-copy", matches: (p, mac) => ctrlShift(p, mac) && p.key.toLowerCase() === "c" },
  { action: "terminal-paste", matches: (p, mac) => ctrlShift(p, mac) && p.key.toLowerCase() === "v" },
];

/**
 * The action a focused terminal runs itself for a key press, or null when
 * the press is the frame's (frameTakesFromTerminal) or the session's.
 */
export function matchTerminalShortcut(press: KeyPress, mac: boolean): ActionId | null {
  return TERMINAL_CHORDS.find((c) => c.matches(press, mac))?.action ?? null;
}

/** A terminal has the focus: its hidden input area, or anything inside its screen. */
export function isTerminalElement(element: Element | null): boolean {
  if (!element) return false;
  if (element.classList.contains("xterm-helper-textarea")) return true;
  return element.closest(".xterm-screen") !== null;
}

/**
 * The label of a chord written "Mod+B" (Mod: Command on macOS, Ctrl
 * elsewhere): "⌘B" on macOS, "Ctrl+B" on the others.
 */
export function shortcutLabel(chord: string, mac: boolean): string {
  const keys = chord.split("+");
  const key = keys.pop() ?? "";
  if (mac) {
    const symbols: Record<string, string> = { Mod: "⌘", Shift: "⇧", Alt: "⌥", Ctrl: "⌃" };
    return keys.map((k) => symbols[k] ?? k).join("") + key;
  }
  return [...keys.map((k) => (k === "Mod" ? "Ctrl" : k)), key].join("+");
}

/** A chord's label on this desktop: "Ctrl+B" off macOS, "⌘B" on it. */
export const shortcutText = (chord: string): string => shortcutLabel(chord, isMacPlatform());
