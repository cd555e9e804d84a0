import { describe, expect, it } from "vitest";
import {
  contextChoiceLabel,
  endpointIdFromName,
  followName,
  keepAliveChoices,
  modelSize,
  parseContextWindow,
  plural,
} from "./localModels";

describe("endpoint id from its name", () => {
  it.each([
    ["Lab vLLM #2", "lab-vllm-2"],
    ["  --Edge  Box--  ", "edge-box"],
    ["ÄÖÜ gpu", "gpu"],
    ["#!?", ""],
    ["a".repeat(40), "a".repeat(32)],
  ])("%s gives %s", (name, id) => {
    expect(endpointIdFromName(name)).toBe(id);
  });

  it.each([
    ["", "Lab", "Lab vLLM #2", "lab-vllm-2"],
    ["lab", "Lab", "Lab vLLM #2", "lab-vllm-2"],
    ["my-own", "Lab", "Lab vLLM #2", "my-own"],
  ])("id %s after a rename from %s to %s is %s", (id, before, after, expected) => {
    expect(followName(id, before, after)).toBe(expected);
  });
});

describe("form values", () => {
  it.each([
    ["8192", 8192],
    [" 32768 ", 32768],
    ["abc", 0],
    ["", 0],
    ["12x", 0],
  ])("context window %j is %d", (text, n) => {
    expect(parseContextWindow(text)).toBe(n);
  });

  it("offers a keep-alive set elsewhere as an extra choice", () => {
    expect(keepAliveChoices("2h")).toEqual(["5m", "15m", "30m", "1h", "2h"]);
    expect(keepAliveChoices("30m")).toEqual(["5m", "15m", "30m", "1h"]);
  });

  it.each([
    [65536, "65,536 tokens"],
    [131072, "131,072 tokens — heavy RAM/VRAM use"],
  ])("context choice %d reads %s", (n, label) => {
    expect(contextChoiceLabel(n)).toBe(label);
  });

  it.each([
    [0, null],
    [-1, null],
    [4_661_224_676, "4.7 GB"],
  ])("model size %d is %s", (bytes, text) => {
    expect(modelSize(bytes)).toBe(text);
  });

  it.each([
    [1, "1 model"],
    [0, "0 models"],
    [3, "3 models"],
  ])("%d counts as %s", (n, text) => {
    expect(plural(n, "model")).toBe(text);
  });
});
