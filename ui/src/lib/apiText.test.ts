import { describe, expect, it } from "vitest";
import {
  holdsWrittenCredential,
  inlinePlaceholders,
  isAuthHeaderName,
  isSecretVariableName,
  isWriteMethod,
  missingVariables,
  referencedVariables,
  scrubSecretsFromBody,
  substituteVariables,
} from "./apiText";

describe("secret variable names", () => {
  it.each<[string, boolean]>([
    ["apiPassword", true],
    ["db_secret", true],
    ["userPIN", true],
    ["otp_code", true],
    ["client-credentials", true],
    ["my.psk", true],
    ["wifipassphrase", true],
    ["apiToken", false],
    ["siteId", false],
    ["pinned", false],
    ["spinner", false],
    ["shipping", false],
  ])("%s → %s", (name, secret) => {
    expect(isSecretVariableName(name)).toBe(secret);
  });
});

describe("placeholders", () => {
  const values = { siteId: "abc", empty: "", deviceId: "d1" };
  it.each<[string, string]>([
    ["/sites/{{siteId}}/devices/{{deviceId}}", "/sites/abc/devices/d1"],
    ["/sites/{{empty}}", "/sites/{{empty}}"],
    ["/sites/{{unknown}}", "/sites/{{unknown}}"],
    ["{{ siteId }} stays: names hold no blanks", "{{ siteId }} stays: names hold no blanks"],
    ["{{constructor}} is no value of the map", "{{constructor}} is no value of the map"],
    ["{{siteId}}{{siteId}}", "abcabc"],
  ])("substitutes %s", (text, expected) => {
    expect(substituteVariables(text, values)).toBe(expected);
  });

  it.each<[string, string[], string[]]>([
    ["/a/{{x}}/b/{{y}}/{{x}}", ["x", "y"], []],
    ["/sites/{siteId}/devices/{{deviceId}}", ["deviceId"], ["siteId"]],
    ["/a/{id}/{id}/{{id}}", ["id"], ["id"]],
    ["/plain", [], []],
  ])("finds the names of %s", (path, referenced, inline) => {
    expect(referencedVariables(path)).toEqual(referenced);
    expect(inlinePlaceholders(path)).toEqual(inline);
  });

  it("counts blank values and every inline placeholder as missing", () => {
    expect(missingVariables("/s/{{siteId}}/{{empty}}/{{gone}}/{x}", { siteId: "1", empty: "  " })).toEqual([
      "empty",
      "gone",
      "x",
    ]);
  });
});

describe("methods and headers", () => {
  it.each<[string, boolean]>([
    ["POST", true],
    [" put ", true],
    ["patch", true],
    ["DELETE", true],
    ["GET", false],
    ["HEAD", false],
    ["OPTIONS", false],
  ])("%s is a write: %s", (m, w) => expect(isWriteMethod(m)).toBe(w));

  it.each<[string, boolean]>([
    ["X-API-KEY", true],
    [" authorization ", true],
    ["AuthToken", false],
    ["Cookie", false],
  ])("%s is an auth header: %s", (h, a) => expect(isAuthHeaderName(h)).toBe(a));

  it.each<[string, string, boolean]>([
    ["Authorization", "Bearer {{token}}", false],
    ["authorization", "{{auth}}", false],
    ["X-API-KEY", " {{apiKey}} ", false],
    ["Authorization", "Basic {{pair}}", false],
    ["Authorization", "Bearer 5f2c", true],
    ["Authorization", "Bearer 5f2c{{suffix}}", true],
    ["Authorization", "Bearer {{ token }}", true],
    ["X-API-KEY", "k-91", true],
    ["Authorization", "", false],
    ["Accept", "application/json", false],
  ])("%s: %j holds a written credential: %s", (key, value, held) =>
    expect(holdsWrittenCredential({ key, value })).toBe(held),
  );
});

describe("scrubbing credentials out of bodies", () => {
  it.each<[string, string, string[], string | null]>([
    ["a blank body", "  ", [], "  "],
    ["a JSON password", '{"username":"ops","password":"hunter2"}', ["password"], null],
    ["a placeholder already", '{"password":"{{password}}"}', [], '{"password":"{{password}}"}'],
    ["an empty value", '{"password":""}', [], '{"password":""}'],
    ["a number value", '{"pin":1234}', [], '{"pin":1234}'],
    ["nested in arrays", '[{"auth":{"client_secret":"s3"}}]', ["client_secret"], null],
    ["a form body", "user=ops&password=hunter%202", ["password"], "user=ops&password={{password}}"],
    [
      "a form placeholder",
      "j_username={{username}}&j_password={{password}}",
      [],
      "j_username={{username}}&j_password={{password}}",
    ],
    ["free text", "password is hunter2", [], "password is hunter2"],
  ])("%s", (_what, body, keys, expected) => {
    const out = scrubSecretsFromBody(body);
    expect(out.scrubbed).toEqual(keys);
    if (expected !== null) expect(out.body).toBe(expected);
    else {
      expect(out.body).not.toContain("hunter2");
      expect(out.body).not.toContain('"s3"');
      for (const k of keys) expect(out.body).toContain(`{{${k}}}`);
    }
  });

  it("keeps a __proto__ key as data", () => {
    const out = scrubSecretsFromBody('{"__proto__":{"password":"x"}}');
    expect(out.scrubbed).toEqual(["password"]);
    expect(JSON.parse(out.body)).toEqual(JSON.parse('{"__proto__":{"password":"{{password}}"}}'));
    expect(({} as Record<string, unknown>).password).toBeUndefined();
  });
});
