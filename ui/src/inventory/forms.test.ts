import { describe, expect, it } from "vitest";
import {
  authProfileSchema,
  emptyAuthProfileForm,
  startingBackend,
  toSecretRef,
  valueToEnroll,
  type AuthProfileForm,
} from "./authForm";
import { bulkChanges, bulkInvalid, bulkUntouched, bulkUpdates, initialBulkState, type BulkState } from "./bulk";
import {
  deviceFormSchema,
  deviceToForm,
  exportFileName,
  firstErrorSection,
  formToInput,
  groupPathError,
  jumpChain,
  jumpHostOptions,
  newDeviceDefaults,
  resolveDeviceColor,
  existingGroups,
  type DeviceForm,
} from "./deviceForm";
import { dev } from "../test/devices";

function fieldErrors(result: { success: boolean; error?: { issues: { path: PropertyKey[]; message: string }[] } }) {
  const out: Record<string, string> = {};
  for (const i of result.error?.issues ?? []) out[String(i.path[0])] ??= i.message;
  return out;
}

describe("the device form", () => {
  const valid: DeviceForm = { ...newDeviceDefaults(), id: "r1", host: "10.0.0.1", auth: "lab" };

  it.each<[string, Partial<DeviceForm>, Record<string, string>]>([
    ["a valid form", {}, {}],
    [
      "empty id, host and auth",
      { id: "", host: "", auth: "" },
      { id: "ID is required", host: "Host is required", auth: "Auth profile is required" },
    ],
    ["an id with a blank", { id: "r 1" }, { id: "letters, digits, underscore, hyphen only" }],
    ["port 0 and 70000", { port: 0 }, { port: "1-65535" }],
    ["port 70000", { port: 70000 }, { port: "1-65535" }],
    ["an emptied port", { port: Number.NaN }, { port: "1-65535" }],
    ["an upper-case vendor", { vendor: "Junos" }, { vendor: "lowercase letters, digits, underscores only" }],
    ["no vendor", { vendor: "" }, { vendor: "Vendor is required" }],
    ["font size 5", { font_size: 5 }, { font_size: "8–32, or 0 for the global default" }],
    ["font size 33", { font_size: 33 }, { font_size: "8–32, or 0 for the global default" }],
  ])("%s", (_, change, errors) => {
    expect(fieldErrors(deviceFormSchema.safeParse({ ...valid, ...change }))).toEqual(errors);
  });

  it("sends trimmed groups, nulls for empty texts and false switches, and keeps hidden keys on edit", () => {
    const form: DeviceForm = {
      ...valid,
      group: "  Lab/Core ",
      font_family: "   ",
      font_size: 0,
      bold_color: false,
      syntax_highlighting: true,
    };
    const input = formToInput(form);
    expect(input).toMatchObject({
      group: "Lab/Core",
      font_family: null,
      font_size: null,
      bold_color: null,
      syntax_highlighting: true,
      color: null,
      jump_via: null,
    });
    expect(input).not.toHaveProperty("allow_weak_crypto");
    const imported = dev("nb", { allow_weak_crypto: true, netbox_id: "42", font_size: 14, jump_via: "bastion" });
    expect(formToInput(deviceToForm(imported), imported)).toEqual({ ...imported });
  });

  it("switches to the section of the first failing field", () => {
    expect(firstErrorSection(new Set(["font_size", "tags"]))).toBe("organization");
    expect(firstErrorSection(new Set(["jump_via", "font_size"]))).toBe("appearance");
    expect(firstErrorSection(new Set())).toBeUndefined();
  });

  it("offers no jump host that would close a loop", () => {
    const list = [dev("A", { jump_via: "B" }), dev("B", { jump_via: "C" }), dev("C"), dev("D")];
    expect(jumpChain("A", list)).toEqual(["A", "B", "C"]);
    expect(
      jumpHostOptions(
        list.filter((d) => d.id !== "C"),
        ["C"],
      ).map((d) => d.id),
    ).toEqual(["D"]);
    const loop = [dev("X", { jump_via: "Y" }), dev("Y", { jump_via: "X" })];
    expect(jumpChain("X", loop)).toEqual(["X", "Y"]);
  });

  it("resolves colours", () => {
    expect([
      resolveDeviceColor("red"),
      resolveDeviceColor("#AbCdEf"),
      resolveDeviceColor("pink"),
      resolveDeviceColor(null),
    ]).toEqual(["hsl(var(--device-red))", "#abcdef", undefined, undefined]);
  });

  it("lists every group and its prefixes once", () => {
    expect(existingGroups([dev("a", { group: "Lab/Junos" }), dev("b", { group: "Lab" }), dev("c")])).toEqual([
      "Lab",
      "Lab/Junos",
    ]);
  });

  it.each<[string, string | undefined]>([
    ["", "Group path is required"],
    ["/Lab", "Don't include leading or trailing slashes"],
    ["Lab//Core", "Group names can't be empty (no '//' or blank segments)"],
    ["Lab/ /Core", "Group names can't be empty (no '//' or blank segments)"],
    ["Lab/Core", undefined],
  ])("group path %j", (path, error) => expect(groupPathError(path)).toBe(error));

  it("names the export file after the UTC time", () => {
    expect(exportFileName(new Date("2025-01-31T09:15:00.123Z"))).toBe("velmora-sessions-2025-01-31T09-15-00.csv");
  });
});

describe("the auth-profile form", () => {
  const form = (change: Partial<AuthProfileForm>): AuthProfileForm => ({
    ...emptyAuthProfileForm("keyring"),
    name: "lab",
    username: "ops",
    keyring_key: "velmora/lab",
    ...change,
  });

  it.each<[string, Partial<AuthProfileForm>, Record<string, string>]>([
    ["a valid keyring profile", {}, {}],
    ["no name or username", { name: "", username: "" }, { name: "Name is required", username: "Username is required" }],
    ["an upper-case name", { name: "Lab" }, { name: "lowercase letters, digits, underscore, hyphen only" }],
    ["a blank keyring key", { keyring_key: "  " }, { keyring_key: "Keyring key is required" }],
    [
      "a bad op reference",
      { backend: "op", op_reference: "op:/Vault/x" },
      { op_reference: "Must be an op:// reference" },
    ],
    ["a lower-case env var", { backend: "env", env_var: "lab_pw" }, { env_var: "Must be an UPPER_SNAKE env var name" }],
    ["a valid env var", { backend: "env", env_var: " LAB_PW " }, {}],
    ["no key file", { backend: "ssh_key" }, { ssh_key_path: "Choose a private key file" }],
  ])("%s", (_, change, errors) => {
    expect(fieldErrors(authProfileSchema.safeParse(form(change)))).toEqual(errors);
  });

  it("builds the secret reference and the value to enrol", () => {
    const key = form({ backend: "ssh_key", ssh_key_path: " ~/.ssh/id ", ssh_key_passphrase: "pp" });
    expect(toSecretRef(key, "core")).toEqual({
      backend: "ssh_key",
      path: "~/.ssh/id",
      passphrase: { backend: "keyring", key: "velmora/core-passphrase" },
    });
    expect(valueToEnroll(key)).toBe("pp");
    const bare = form({ backend: "ssh_key", ssh_key_path: "k" });
    expect([toSecretRef(bare, "core"), valueToEnroll(bare)]).toEqual([
      { backend: "ssh_key", path: "k", passphrase: null },
      undefined,
    ]);
    expect(toSecretRef(form({ backend: "ssh_agent", ssh_agent_fingerprint: "  " }), "x")).toEqual({
      backend: "ssh_agent",
      public_key_fingerprint: null,
    });
    expect([valueToEnroll(form({ secret_value: " s3 " })), valueToEnroll(form({}))]).toEqual(["s3", undefined]);
    expect(valueToEnroll(form({ backend: "env", env_var: "X", secret_value: "ignored" }))).toBeUndefined();
  });
});

describe("the backend a new auth profile starts with", () => {
  const ready = { status: "ready" } as const;
  const missing = { status: "needs_install", hint: null } as const;
  const noKeychain = { keyring: missing, ssh_agent: ready, ssh_key: ready, op: missing, env: ready, prompt: ready };
  it.each<[string, Parameters<typeof startingBackend>[0], string | undefined, string]>([
    ["not probed yet, a password", undefined, "keyring", "keyring"],
    ["a keychain, a password", { ...noKeychain, keyring: ready }, "keyring", "keyring"],
    ["no keychain, a password", noKeychain, "keyring", "env"],
    ["no keychain, no variable, a password", { ...noKeychain, env: missing }, "keyring", "prompt"],
    ["no keychain, a key file", noKeychain, "ssh_key", "ssh_key"],
    ["no keychain, no suggestion", noKeychain, undefined, "ssh_agent"],
  ])("%s", (_, availability, suggested, backend) => {
    expect(startingBackend(availability, suggested)).toBe(backend);
  });
});

describe("the bulk editor", () => {
  const st = (change: Partial<BulkState>): BulkState => ({ ...initialBulkState(), ...change });

  it("is untouched until a row leaves 'Leave as is'", () => {
    expect(bulkUntouched(initialBulkState())).toBe(true);
    expect(bulkUntouched(st({ bold: "off" }))).toBe(false);
  });

  it.each<[string, Partial<BulkState>, string[]]>([
    ["a vendor with a hyphen", { vendor: { mode: "set", value: "eos-4" } }, ["vendor"]],
    ["a vendor in capitals", { vendor: { mode: "set", value: "Arista_EOS" } }, []],
    ["no auth profile", { auth: { mode: "set", value: "" } }, ["auth"]],
    ["no jump host", { jump: { mode: "set", value: "" } }, ["jump"]],
    ["a blank font", { fontFamily: { mode: "set", value: "  " } }, ["fontFamily"]],
    ["font size 7", { fontSize: { mode: "set", value: 7 } }, ["fontSize"]],
    ["font size 7 cleared", { fontSize: { mode: "clear", value: 7 } }, []],
  ])("%s", (_, change, invalid) => expect([...bulkInvalid(st(change))]).toEqual(invalid));

  it("lays the changes over every key of the cached records", () => {
    const a = dev("a", { bold_color: true, allow_weak_crypto: true, netbox_id: "7" });
    const b = dev("b");
    const fresher = { ...a, host: "new-host" };
    const s = st({
      bold: "off",
      vendor: { mode: "set", value: " Arista_EOS " },
      fontSize: { mode: "clear", value: 8 },
      jump: { mode: "set", value: "c" },
    });
    expect(bulkChanges(s)).toEqual({ bold_color: null, vendor: "arista_eos", font_size: null, jump_via: "c" });
    expect(bulkUpdates([a, b], [fresher, b], s)).toEqual([
      { id: "a", input: { ...fresher, bold_color: null, vendor: "arista_eos", font_size: null, jump_via: "c" } },
      { id: "b", input: { ...b, bold_color: null, vendor: "arista_eos", font_size: null, jump_via: "c" } },
    ]);
  });
});
