import { describe, expect, it } from "vitest";
import { workspaceContent, type WorkspaceContent } from "./workspaceContent";

const base = { importOpen: false, tabCount: 0, sidebarView: "ssh" as const, devices: 3 as const, activeDeviceId: null };

describe("workspace content", () => {
  it.each<[string, Partial<Parameters<typeof workspaceContent>[0]>, WorkspaceContent]>([
    ["import over everything", { importOpen: true, tabCount: 2, devices: "failed" }, "import"],
    ["tabs over hints", { tabCount: 1, sidebarView: "terminal", devices: "failed" }, "tabs"],
    ["the terminal hint even with a broken inventory", { sidebarView: "terminal", devices: "failed" }, "terminal-hint"],
    ["a broken inventory", { devices: "failed" }, "broken-inventory"],
    ["an empty inventory", { devices: 0 }, "welcome"],
    ["an empty inventory in the files view", { sidebarView: "files", devices: 0 }, "welcome"],
    ["the files hint", { sidebarView: "files", activeDeviceId: "r1" }, "files-hint"],
    ["a selected device", { activeDeviceId: "r1" }, "device"],
    ["nothing selected", {}, "select-device"],
    ["a list still loading", { devices: "loading" }, "select-device"],
  ])("%s", (_, change, expected) => {
    expect(workspaceContent({ ...base, ...change })).toBe(expected);
  });
});
