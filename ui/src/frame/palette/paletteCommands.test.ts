import { describe, expect, it } from "vitest";
import type { Device, MeResponse } from "../../api";
import type { WorkspaceTab } from "../../stores/appStore";
import { buildPaletteCommands, fuzzyScore, orderedGroups, searchText } from "./paletteCommands";
import { shortcutLabel } from "../shortcuts";

const device = (id: string, group: string | null): Device => ({
  id,
  host: `${id}.lab`,
  port: 22,
  vendor: "junos",
  group,
  color: null,
  tags: [],
  auth: "lab",
  syntax_highlighting: null,
  quick_copy_paste: null,
  font_family: null,
  font_size: null,
  bold_color: null,
  allow_weak_crypto: null,
  netbox_id: null,
  jump_via: null,
  forward_agent: null,
});
const me: MeResponse = {
  user_id: "u-42",
  org_id: "o-7",
  usage: { period_start: 0, total_input_tokens: 0, total_output_tokens: 0 },
  notices: [],
  org: { org_id: "o-7", name: "Lab", role: "owner" },
  requires_terms_acceptance: false,
  terms_version: "",
  terms_url: "",
  privacy_url: "",
};
const signedOut = { account: undefined, error: new Error("Not signed in"), signInError: true };
const signedIn = { account: me, error: null, signInError: false };
const ids = (list: { id: string }[]) => list.map((c) => c.id);

describe("palette commands", () => {
  it("offers sign-in only while signed out, and sign-out only with an account", () => {
    const out = ids(buildPaletteCommands([], [], signedOut));
    expect(out).toContain("nav-signin");
    expect(out).not.toContain("nav-signout");
    const inside = buildPaletteCommands([], [], signedIn);
    expect(ids(inside)).not.toContain("nav-signin");
    expect(inside.find((c) => c.id === "nav-signout")?.description).toBe("u-42");
    const neither = ids(
      buildPaletteCommands([], [], { account: undefined, error: new Error("offline"), signInError: false }),
    );
    expect(neither.filter((id) => id.startsWith("nav-sign"))).toEqual([]);
  });

  it("offers the button and broadcast bars' switches, which a served page has no menu for", () => {
    const commands = buildPaletteCommands([], [], signedOut);
    expect(commands.filter((c) => c.id.startsWith("toggle-")).map((c) => [c.label, c.run])).toEqual([
      ["Toggle button bar", { kind: "action", action: "toggle-button-bar" }],
      ["Toggle broadcast bar", { kind: "action", action: "toggle-broadcast-bar" }],
    ]);
  });

  it("lists a connect item per device", () => {
    const commands = buildPaletteCommands([device("r1", "dc/core"), device("r2", null)], [], signedIn).filter(
      (c) => c.group === "Devices",
    );
    expect(commands.map((c) => [c.id, c.label, c.description, c.keywords])).toEqual([
      ["device-connect-r1", "Connect to r1", "r1.lab:22 · dc/core", ["r1.lab", "junos", "dc/core"]],
      ["device-connect-r2", "Connect to r2", "r2.lab:22", ["r2.lab", "junos"]],
    ]);
  });

  it("gives every tab a focus item and all but file transfers a close item", () => {
    const tabs: WorkspaceTab[] = [
      { sessionId: "s1", deviceId: "r1", ended: false, kind: "terminal", terminal: "ssh" },
      { sessionId: "s2", deviceId: "r1", ended: true, kind: "terminal", terminal: "ssh" },
      { sessionId: "f1", deviceId: "r1", ended: false, kind: "files" },
    ];
    const sessions = buildPaletteCommands([], tabs, signedIn).filter((c) => c.group === "Sessions");
    expect(sessions.map((c) => [c.id, c.label, c.description])).toEqual([
      ["session-focus-s1", "Focus r1 · terminal", "Switch to this tab"],
      ["session-close-s1", "Close r1 · terminal", "Disconnect and close the tab"],
      ["session-focus-s2", "Focus r1 · terminal (2)", "Session ended (read-only)"],
      ["session-close-s2", "Close r1 · terminal (2)", "Remove the ended tab"],
      ["session-focus-f1", "Focus r1 · files", "Switch to this tab"],
    ]);
  });

  it("searches the label, description and keywords", () => {
    const settings = buildPaletteCommands([], [], signedIn).find((c) => c.id === "nav-settings")!;
    expect(searchText(settings)).toBe("Open settings...  preferences config");
  });

  it.each([
    ["Toggle sidebar", "", true],
    ["Toggle sidebar", "sidebar", true],
    ["Toggle sidebar", "tgsb", true],
    ["Toggle sidebar", "zz", false],
    ["Open settings... preferences config", "prefs", true],
  ])("%s matches %j: %s", (text, search, matches) => {
    expect(fuzzyScore(text, search) > 0).toBe(matches);
  });

  it("ranks a closer match first", () => {
    expect(fuzzyScore("Toggle chat panel", "chat")).toBeGreaterThan(
      fuzzyScore("Compare captures / diff output", "chat"),
    );
  });
});

describe("the palette's order for a search", () => {
  const order = ["Navigation", "Devices", "Sessions"] as const;
  const commands = buildPaletteCommands([device("lab-r1", "lab"), device("core1", "dc")], [], signedIn);
  it.each([
    // A device named in the search leads, although "Import connections…" matches loosely too.
    ["Connect to lab", ["Devices", "Navigation", "Sessions"]],
    ["import", ["Navigation", "Devices", "Sessions"]],
    ["", ["Navigation", "Devices", "Sessions"]],
  ])("%j", (search, groups) => {
    expect(orderedGroups(commands, search, order)).toEqual(groups);
  });
  it("still finds the loose navigation match", () => {
    const importItem = commands.find((c) => c.id === "nav-import")!;
    expect(fuzzyScore(searchText(importItem), "Connect to lab")).toBeGreaterThan(0);
  });
  it("offers a new local shell and pane splits", () => {
    expect(ids(commands)).toEqual(expect.arrayContaining(["nav-new-local-shell", "nav-split-right", "nav-split-down"]));
  });
});

describe("chord labels", () => {
  it.each([
    ["Mod+B", true, "⌘B"],
    ["Mod+B", false, "Ctrl+B"],
    ["Mod+Shift+K", true, "⌘⇧K"],
    ["Mod+Shift+K", false, "Ctrl+Shift+K"],
  ])("%s on macOS %s reads %s", (chord, mac, label) => {
    expect(shortcutLabel(chord, mac)).toBe(label);
  });
  it("every registry chord is written for both platforms", () => {
    const chords = buildPaletteCommands([], [], signedIn).flatMap((c) => (c.shortcut ? [c.shortcut] : []));
    expect(chords.length).toBeGreaterThan(0);
    for (const chord of chords) expect(chord).toMatch(/^Mod\+[A-Z]$/);
  });
});
