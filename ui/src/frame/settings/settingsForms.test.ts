import { describe, expect, it } from "vitest";
import type { LocalEndpointInfo, LocalModelsSettings } from "../../api";
import {
  emptyEndpointForm,
  endpointForm,
  endpointToSave,
  ollamaSettingsForm,
  ollamaSettingsInput,
  providerKeySchema,
} from "./settingsForms";

describe("settings forms", () => {
  it.each<[key: string, saved: boolean]>([
    ["sk-ant-abc", true],
    ["  sk-  ", true],
    ["", false],
    ["   ", false],
    ["\t\n", false],
  ])("saves a provider key of %j: %s", (key, saved) => {
    expect(providerKeySchema.safeParse({ key }).success).toBe(saved);
  });

  it("saves the local server's fields with the switch as the settings have it", () => {
    const settings: LocalModelsSettings = {
      enabled: true,
      base_url: "http://127.0.0.1:11434",
      num_ctx: 16384,
      keep_alive: "30m",
      env_override: false,
      warning: null,
      new_endpoint_context_length: 32768,
    };
    const form = ollamaSettingsForm(settings);
    expect(form).toEqual({ numCtx: "16384", keepAlive: "30m", baseUrl: "http://127.0.0.1:11434" });
    expect(ollamaSettingsInput(settings, { ...form, numCtx: "65536", keepAlive: "1h" })).toEqual({
      enabled: true,
      baseUrl: "http://127.0.0.1:11434",
      numCtx: 65536,
      keepAlive: "1h",
    });
  });

  it.each<[name: string, context: string, saved: number]>([
    ["a number", "32768", 32768],
    ["a number with spaces", " 8192 ", 8192],
    ["no number", "lots", 0],
    ["nothing", "", 0],
  ])("saves an endpoint whose context window is %s", (_, context, saved) => {
    const form = {
      ...emptyEndpointForm(4096),
      id: " lab-vllm ",
      name: " Lab vLLM ",
      baseUrl: " https://gpu:8000/v1 ",
      context,
    };
    expect(endpointToSave(form)).toEqual({
      id: "lab-vllm",
      name: "Lab vLLM",
      kind: "openai_compat",
      base_url: "https://gpu:8000/v1",
      context_length: saved,
    });
  });

  it("opens an endpoint's form with its saved values", () => {
    const endpoint = {
      id: "gpu",
      name: "GPU box",
      kind: "ollama",
      base_url: "https://gpu:11434",
      context_length: 65536,
    } as LocalEndpointInfo;
    expect(endpointToSave(endpointForm(endpoint))).toEqual({
      id: "gpu",
      name: "GPU box",
      kind: "ollama",
      base_url: "https://gpu:11434",
      context_length: 65536,
    });
  });
});
