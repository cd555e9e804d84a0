import { describe, expect, it } from "vitest";
import { ACTIONS, type ActionId, type FrameAction } from "./actions";
import { frameTakesFromTerminal, matchShortcut, matchTerminalShortcut, type KeyPress } from "./shortcuts";

const press = (chord: string): KeyPress => {
  const parts = chord.endsWith("++") ? [...chord.slice(0, -2).split("+"), "+"] : chord.split("+");
  const key = parts.pop()!;
  return {
    key,
    ctrlKey: parts.includes("Ctrl"),
    metaKey: parts.includes("Cmd"),
    shiftKey: parts.includes("Shift"),
    altKey: parts.includes("Alt"),
  };
};

describe("shortcut matching", () => {
  // chord, terminal focused, action
  const cases: [string, boolean, string | null][] = [
    ["Ctrl+k", false, "toggle-palette"],
    ["Ctrl+k", true, "toggle-palette"],
    ["Cmd+K", true, "toggle-palette"],
    ["Ctrl+b", false, "nav-toggle-sidebar"],
    ["Ctrl+b", true, "nav-toggle-sidebar"],
    ["Cmd+b", true, "nav-toggle-sidebar"],
    ["Ctrl+i", false, "nav-toggle-session-info"],
    ["Ctrl+J", false, "nav-toggle-chat"],
    ["Cmd+j", true, "nav-toggle-chat"],
    ["Ctrl+t", false, "nav-new-chat"],
    ["Ctrl+t", true, "nav-new-chat"],
    ["Ctrl+Alt+n", false, "nav-new-chat"],
    ["Cmd+Alt+N", true, "nav-new-chat"],
    ["Ctrl+Alt+Shift+N", false, null],
    ["Ctrl+j", true, "nav-toggle-chat"],
    ["Ctrl+i", true, "nav-toggle-session-info"],
    ["Ctrl+c", true, null],
    ["Ctrl+d", true, null],
    ["Ctrl+a", true, null],
    ["Ctrl+Shift+K", false, "clear-terminal"],
    ["Cmd+Shift+k", false, "clear-terminal"],
    ["Ctrl+Shift+K", true, null],
    ["Ctrl+Alt+k", false, null],
    ["Ctrl+Alt+Shift+K", false, null],
    ["Ctrl+Cmd+k", false, null],
    ["Ctrl+Cmd+Shift+K", false, null],
    ["Ctrl+Shift+B", false, null],
    ["Alt+b", false, null],
    ["k", false, null],
    ["Ctrl+x", false, null],
    ["Cmd+f", false, null],
  ];
  it.each(cases)("%s (terminal focused: %s)", (chord, terminal, action) => {
    expect(matchShortcut(press(chord), terminal)).toBe(action);
  });
});

describe("a focused terminal's own chords", () => {
  // chord, on macOS, action
  const cases: [string, boolean, ActionId | null][] = [
    ["Ctrl+f", false, "terminal-find"],
    ["Cmd+F", true, "terminal-find"],
    ["Ctrl+Cmd+f", false, "terminal-find"],
    ["Ctrl+Shift+f", false, null],
    ["Ctrl+Alt+f", false, null],
    ["Ctrl+Shift+K", false, "clear-terminal"],
    ["Cmd+Shift+k", true, "clear-terminal"],
    ["Ctrl+Alt+Shift+K", false, null],
    ["Ctrl+=", false, "terminal-font-larger"],
    ["Ctrl+Shift++", false, "terminal-font-larger"],
    ["Cmd+=", true, "terminal-font-larger"],
    ["Ctrl+-", false, "terminal-font-smaller"],
    ["Ctrl+Shift+_", false, "terminal-font-smaller"],
    ["Alt+-", false, null],
    ["Ctrl+0", false, "terminal-font-reset"],
    ["Ctrl+Shift+0", false, null],
    ["Ctrl+Shift+C", false, "terminal-copy"],
    ["Ctrl+Shift+v", false, "terminal-paste"],
    ["Ctrl+Shift+C", true, null],
    ["Ctrl+Cmd+Shift+C", false, null],
    ["Ctrl+Alt+Shift+V", false, null],
    ["Ctrl+c", false, null],
    ["Ctrl+v", false, null],
    ["Ctrl+k", false, null],
    ["Ctrl+j", false, null],
    ["=", false, null],
    ["f", false, null],
  ];
  it.each(cases)("%s (macOS: %s)", (chord, mac, action) => {
    expect(matchTerminalShortcut(press(chord), mac)).toBe(action);
  });

  it("never takes a chord the frame takes from it", () => {
    const keys = [..."abcdefghijklmnopqrstuvwxyz0123456789=+-_"];
    const mods = ["", "Ctrl+", "Cmd+", "Ctrl+Shift+", "Cmd+Shift+", "Ctrl+Alt+", "Ctrl+Cmd+"];
    const both = mods
      .flatMap((m) => keys.map((k) => `${m}${k}`))
      .filter((c) => {
        const p = press(c);
        return (
          frameTakesFromTerminal(p) && (matchTerminalShortcut(p, false) ?? matchTerminalShortcut(p, true)) !== null
        );
      });
    expect(both).toEqual([]);
  });

  it("runs each action's shown chord", () => {
    // "Mod+Shift+K" as pressed off macOS: Ctrl, Shift and the key.
    const shown = Object.entries(ACTIONS).flatMap(([id, a]) => {
      const chord = (a as FrameAction).shortcut;
      return chord ? [[id, press(chord.replace("Mod", "Ctrl"))] as const] : [];
    });
    expect(shown.length).toBeGreaterThan(8);
    for (const [id, p] of shown) {
      expect([matchShortcut(p, false), matchTerminalShortcut(p, false)], id).toContain(id);
    }
  });
});
