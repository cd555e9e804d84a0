import { describe, expect, it } from "vitest";
import { rejectionText } from "./errorText";

describe("rejection text", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;

  it.each([
    ["an error's message", new Error("session is closed"), "session is closed"],
    [
      "a text as it is",
      "Not signed in — complete the sign-in flow first",
      "Not signed in — complete the sign-in flow first",
    ],
    ["an object's message", { message: "no pending approval" }, "no pending approval"],
    ["another object as JSON", { code: 7 }, '{"code":7}'],
    ["a cyclic object", cyclic, "[object Object]"],
    ["a number", 404, "404"],
    ["null", null, "null"],
    ["nothing", undefined, "undefined"],
  ])("%s", (_, reason, text) => {
    expect(rejectionText(reason)).toBe(text);
  });
});
