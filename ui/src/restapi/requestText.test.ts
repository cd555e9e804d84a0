import { describe, expect, it } from "vitest";
import type { AuthScheme } from "../api";
import type { ApiCollection } from "../stores/apiCollections";
import { builtinCollectionFor } from "./catalogue";
import { authHint, headersToSend, variableHint } from "./requestText";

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

describe("where a variable's value is found", () => {
  const netbox = builtinCollectionFor("netbox", "generic");
  it.each<[string, string | undefined, ApiCollection | null, string | undefined]>([
    ["deviceId", "unifi", null, "Network → List devices (id)"],
    ["deviceId", "netbox", netbox, "Devices (DCIM) → List devices (id → {{deviceId}})"],
    ["circuitId", "netbox", netbox, "Circuits → List circuits (id → {{circuitId}})"],
    ["siteId", "generic", null, undefined],
    ["nothingGivesThis", "netbox", netbox, undefined],
    ["id", "netbox", netbox, "the id of the resource in this path"],
  ])("%s of %s", (name, vendor, catalogue, hint) => {
    expect(variableHint(name, vendor, catalogue)).toBe(hint);
  });
});
