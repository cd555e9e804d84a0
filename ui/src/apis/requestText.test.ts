import { describe, expect, it } from "vitest";
import type { AuthScheme } from "../api";
import { authHint, headersToSend } from "./requestText";

describe("the auth hint follows the controller's scheme", () => {
  it.each<[string, AuthScheme | undefined, string]>([
    ["no auth", { scheme: "none" }, "No custom headers. This controller is called without authentication."],
    [
      "an API key header",
      { scheme: "api_key", header: "Authorization", value_prefix: "Token " },
      "No custom headers. Authorization is injected automatically.",
    ],
    [
      "UniFi's key",
      { scheme: "api_key", header: "X-API-KEY" },
      "No custom headers. X-API-KEY is injected automatically.",
    ],
    ["bearer", { scheme: "bearer" }, "No custom headers. Authorization: Bearer is injected automatically."],
    ["basic", { scheme: "basic", username: "u" }, "No custom headers. Authorization: Basic is injected automatically."],
    [
      "a login",
      { scheme: "login_credentials", username: "u" },
      "No custom headers. The token from “Log in first” is injected once captured.",
    ],
    ["a controller not loaded yet", undefined, "No custom headers."],
  ])("%s", (_, auth, text) => {
    expect(authHint(auth)).toBe(text);
  });
});

describe("the headers a send carries", () => {
  const rows = [
    { key: " Content-Type ", value: "application/json" },
    { key: "AuthToken", value: "{{token}}" },
    { key: "  ", value: "dropped" },
  ];
  it.each<[string, boolean, string[]]>([
    ["with a body", true, ["Content-Type", "AuthToken"]],
    ["without a body", false, ["AuthToken"]],
  ])("%s", (_, withBody, keys) => {
    expect(headersToSend(rows, withBody).map((h) => h.key)).toEqual(keys);
  });
});
