import { describe, expect, it } from "vitest";
import { matchShortcut, type KeyPress } from "./shortcuts";

const press = (chord: string): KeyPress => {
  const parts = chord.split("+");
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
