import { describe, expect, it } from "vitest";
import type { EndpointStatus, LocalModelsStatus } from "../api";
import {
  buildLocalModelOptions,
  connectedDevices,
  defaultModel,
  listedDevices,
  replacementModel,
  toggleScope,
} from "./chatModels";
import { tab } from "../test/tabs";

const server: LocalModelsStatus = {
  enabled: true,
  reachable: true,
  base_url: "http://127.0.0.1:11434",
  version: "0.9.0",
  version_supported: true,
  error: null,
  warning: null,
  hidden_cloud_models: [],
  models: [
    { id: "ollama:qwen3:8b", name: "qwen3:8b", size_bytes: 1, tools_capable: true },
    { id: "ollama:plain", name: "plain", size_bytes: 1, tools_capable: false },
  ],
};
const endpoint = (reachable: boolean): EndpointStatus => ({
  id: "lab",
  name: "Lab",
  kind: "openai_compat",
  reachable,
  error: null,
  hidden_cloud_models: [],
  models: [
    { id: "endpoint:lab/a", name: "a", tools_capable: null },
    { id: "endpoint:lab/b", name: "b", tools_capable: true },
    { id: "endpoint:lab/c", name: "c", tools_capable: false },
  ],
});

describe("local model options", () => {
  it("lists tool-capable server models first, then endpoint models not known to lack tools", () => {
    expect(buildLocalModelOptions(server, [endpoint(true)])).toEqual([
      { id: "ollama:qwen3:8b", label: "qwen3:8b · local", verified: true },
      { id: "endpoint:lab/a", label: "a · Lab", verified: false },
      { id: "endpoint:lab/b", label: "b · Lab", verified: true },
    ]);
    expect(buildLocalModelOptions({ ...server, reachable: false }, [endpoint(false)])).toEqual([]);
  });

  it("defaults to the first cloud model, else the first local option", () => {
    const local = buildLocalModelOptions(server, []);
    expect(defaultModel(["claude-sonnet-5"], local)).toBe("claude-sonnet-5");
    expect(defaultModel([], local)).toBe("ollama:qwen3:8b");
    expect(defaultModel([], [])).toBeNull();
  });

  it.each([
    ["a vanished local model once loaded", "ollama:gone", true, "claude-sonnet-5"],
    ["a vanished local model before the status loaded", "ollama:gone", false, null],
    ["a listed local model", "ollama:qwen3:8b", true, null],
    ["a cloud model", "gpt-5.5", true, null],
  ])("%s moves to %j", (_, current, loaded, expected) => {
    expect(replacementModel(current, loaded, buildLocalModelOptions(server, []), "claude-sonnet-5")).toBe(expected);
  });
});

describe("device scope", () => {
  it("takes live device tabs once each, in order", () => {
    expect(
      connectedDevices([
        tab("1", "r1"),
        tab("2", "local", { kind: "local" }),
        tab("3", "r2", { ended: true }),
        tab("4", "r1"),
        tab("5", "sw1", { kind: "files" }),
        tab("6", "jump", { agentDeviceId: "fw1" }),
        // The agent lists an API session under its controller's id, not the tab's name.
        tab("api:ctl:1", "Lab controller", { kind: "api", apiSessionId: "ctl" }),
      ]),
    ).toEqual(["r1", "fw1", "ctl"]);
  });

  it("keeps a scoped device whose session ended in the list", () => {
    expect(listedDevices(["r1"], ["r2", "r1"])).toEqual(["r1", "r2"]);
    expect(listedDevices(["r1"], null)).toEqual(["r1"]);
  });

  it.each([
    [null, ["r1"], "r1", []],
    [null, ["r1", "r2"], "r1", ["r2"]],
    [["r2"], ["r1", "r2"], "r2", []],
    [["r2"], ["r1", "r2"], "r1", ["r2", "r1"]],
  ])("scope %j of %j toggling %s gives %j", (scope, listed, device, expected) => {
    expect(toggleScope(scope, listed, device)).toEqual(expected);
  });
});
