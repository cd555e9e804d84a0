import { describe, expect, it } from "vitest";
import type { Device, KeyProbe, NetBoxSyncPreview } from "../api";
import {
  buildNetBoxPayload,
  countNetBoxChanges,
  findJumpLoops,
  importReducer,
  initialImportState,
  leftOutRows,
  NO_USER_LOGIN,
  needsPassphrase,
  planImport,
  profileNameFromLogin,
  profilesToCreate,
  readyForCreation,
  resolveJumpHost,
  reuseChoices,
  unmatchedJumpText,
  validateImportRows,
  type ImportRow,
  type ImportState,
  type KeyVerdict,
  staleWithheldReasons,
} from "./importState";

function row(key: string, over: Partial<ImportRow> = {}): ImportRow {
  return {
    key,
    include: true,
    id: `dev-${key}`,
    host: `10.0.0.${key}`,
    port: 22,
    vendor: "unknown",
    group: "",
    auth: "lab",
    identityKey: "",
    username: null,
    jumpHost: null,
    ...over,
  };
}

function device(id: string, over: Partial<Device> = {}): Device {
  return {
    id,
    host: `${id}.lab`,
    port: 22,
    vendor: "linux",
    group: null,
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
    ...over,
  };
}

describe("validateImportRows", () => {
  const cases: { name: string; rows: ImportRow[]; existing?: string[]; want: Record<string, string[]> }[] = [
    { name: "a clean row", rows: [row("1")], want: {} },
    { name: "excluded rows have no errors", rows: [row("1", { include: false, id: "", host: "" })], want: {} },
    { name: "empty name", rows: [row("1", { id: "" })], want: { "1": ["Name is required"] } },
    {
      name: "bad characters",
      rows: [row("1", { id: "a b" })],
      want: { "1": ["Name allows letters, digits, _ and - only"] },
    },
    {
      name: "duplicates among included rows",
      rows: [row("1", { id: "x" }), row("2", { id: "x" })],
      want: { "1": ["Duplicate name within this import"], "2": ["Duplicate name within this import"] },
    },
    {
      name: "excluding one duplicate clears the other",
      rows: [row("1", { id: "x" }), row("2", { id: "x", include: false })],
      want: {},
    },
    {
      name: "an existing id",
      rows: [row("1", { id: "core1" })],
      existing: ["core1"],
      want: { "1": ["A device with this name already exists"] },
    },
    {
      name: "every other check independently",
      rows: [row("1", { host: "  ", port: 0, vendor: "Bad Vendor", auth: "" })],
      want: { "1": ["Host is required", "Port must be 1–65535", "Invalid vendor tag", "Pick an auth profile"] },
    },
    { name: "port above the range", rows: [row("1", { port: 65536 })], want: { "1": ["Port must be 1–65535"] } },
    { name: "an empty vendor is allowed", rows: [row("1", { vendor: "" })], want: {} },
    {
      name: "a profile without a user name",
      rows: [row("1", { auth: "nouser" }), row("2", { auth: "named" })],
      want: { "1": ['Auth profile "nouser" has no user name'] },
    },
  ];
  const profiles = [
    { name: "nouser", username: " " },
    { name: "named", username: "ops" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(Object.fromEntries(validateImportRows(c.rows, new Set(c.existing ?? []), profiles))).toEqual(c.want);
    });
  }
});

describe("resolveJumpHost", () => {
  const endpoints = [
    { id: "bastion", host: "192.0.2.1", port: 22 },
    { id: "v6", host: "fe80::1", port: 2222 },
    { id: "twin-a", host: "10.9.9.9", port: 22 },
    { id: "twin-b", host: "10.9.9.9", port: 22 },
    { id: "alt", host: "198.51.100.7", port: 2200 },
  ];
  const cases: [string, string | undefined][] = [
    ["bastion", "bastion"],
    ["  bastion ", "bastion"],
    ["jump@bastion", "bastion"],
    ["bastion:22", "bastion"],
    ["bastion:2200", undefined],
    ["192.0.2.1", "bastion"],
    ["ops@[fe80::1]:2222", "v6"],
    ["[fe80::1]", "v6"],
    ["[fe80::1]:22", undefined],
    ["10.9.9.9", undefined],
    ["198.51.100.7:2200", "alt"],
    ["198.51.100.7:22", undefined],
    ["nowhere", undefined],
    ["Session:Jump/bastion", "bastion"],
    ["Session:bastion", "bastion"],
    ["Session:Jump/nowhere", undefined],
  ];
  for (const [text, want] of cases) {
    it(`${JSON.stringify(text)} → ${want}`, () => expect(resolveJumpHost(text, endpoints)).toBe(want));
  }
});

describe("findJumpLoops", () => {
  const chain = (ids: string[]) => new Map(ids.slice(0, -1).map((id, i) => [id, ids[i + 1]!]));
  const cases: { name: string; links: Map<string, string>; existing?: Map<string, string>; want: string[] }[] = [
    {
      name: "a mutual pair",
      links: new Map([
        ["a", "b"],
        ["b", "a"],
      ]),
      want: ["a", "b"],
    },
    {
      name: "six in a row: only the first walks five hops",
      links: chain(["r1", "r2", "r3", "r4", "r5", "r6"]),
      want: ["r1"],
    },
    { name: "a short chain", links: chain(["a", "b", "c"]), want: [] },
    {
      name: "a loop through an existing device",
      links: new Map([["a", "old"]]),
      existing: new Map([["old", "a"]]),
      want: ["a"],
    },
    {
      name: "a new link wins over an existing one",
      links: new Map([
        ["a", "b"],
        ["b", "c"],
      ]),
      existing: new Map([["b", "a"]]),
      want: [],
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect([...findJumpLoops(c.links, c.existing ?? new Map())].sort()).toEqual(c.want));
  }
});

describe("planImport", () => {
  it("sends the chosen rows with matched jump hosts and counts the rest", () => {
    const rows = [
      row("1", { id: "bastion", host: " 192.0.2.1 ", group: " Lab/Core " }),
      row("2", { id: "core1", jumpHost: "jump@bastion" }),
      row("3", { id: "core2", jumpHost: "10.9.9.9" }),
      row("4", { id: "self", jumpHost: "self" }),
      row("5", { id: "a", jumpHost: "b" }),
      row("6", { id: "b", jumpHost: "a" }),
      row("7", { id: "bad id" }),
      row("8", { id: "off", include: false }),
      row("9", { id: "edge", jumpHost: "old" }),
    ];
    const devices = [device("t1", { host: "10.9.9.9" }), device("t2", { host: "10.9.9.9" }), device("old")];
    const plan = planImport(rows, validateImportRows(rows, new Set(devices.map((d) => d.id))), devices);
    expect(plan.unmatched).toBe(4);
    expect(plan.devices.map((d) => [d.id, d.jump_via])).toEqual([
      ["bastion", null],
      ["core1", "bastion"],
      ["core2", null],
      ["self", null],
      ["a", null],
      ["b", null],
      ["edge", "old"],
    ]);
    expect(plan.devices[0]).toEqual({
      id: "bastion",
      host: "192.0.2.1",
      port: 22,
      vendor: "unknown",
      group: "Lab/Core",
      color: null,
      tags: [],
      auth: "lab",
      syntax_highlighting: null,
      quick_copy_paste: null,
      jump_via: null,
    });
  });

  it.each([
    [1, "1 jump-host reference couldn't be matched unambiguously to an imported or existing device and was left unset"],
    [
      3,
      "3 jump-host references couldn't be matched unambiguously to an imported or existing device and were left unset",
    ],
  ])("the note for %i", (n, text) => expect(unmatchedJumpText(n)).toBe(text));
});

describe("importReducer", () => {
  const parsed = importReducer(initialImportState, {
    type: "PARSE_OK",
    rows: [
      {
        id: "a",
        host: "h1",
        port: 22,
        username: "ops",
        vendor: "unknown",
        group: "G",
        jump_host: "j",
        identity_key: "k1",
        collides: false,
      },
      {
        id: "b",
        host: "h2",
        port: 22,
        username: null,
        vendor: "unknown",
        group: null,
        jump_host: null,
        identity_key: "k2",
        collides: true,
      },
    ],
    identities: [],
    warnings: ["w"],
  });

  it("turns preview rows into review rows", () => {
    expect(parsed.step).toBe("credentials");
    expect(parsed.rows.map((r) => [r.key, r.include, r.group, r.auth, r.identityKey, r.jumpHost])).toEqual([
      ["0", true, "G", "", "k1", "j"],
      ["1", false, "", "", "k2", null],
    ]);
  });

  it("fills empty auth fields from the credential choices", () => {
    let s = importReducer(parsed, { type: "PATCH_ROW", key: "1", patch: { auth: "manual" } });
    s = importReducer(s, { type: "SET_CREDENTIAL", identityKey: "k1", profileName: "p1" });
    s = importReducer(s, { type: "SET_CREDENTIAL", identityKey: "k2", profileName: "p2" });
    s = importReducer(s, { type: "SEED_AUTH_DEFAULTS" });
    expect(s.step).toBe("preview");
    expect(s.rows.map((r) => r.auth)).toEqual(["p1", "manual"]);
  });

  it("applies bulk edits to the selected rows only", () => {
    let s = importReducer(parsed, { type: "TOGGLE_SELECT", key: "1" });
    s = importReducer(s, { type: "BULK_SET", field: "group", value: "Lab" });
    s = importReducer(s, { type: "BULK_INCLUDE", include: true });
    expect(s.rows.map((r) => [r.group, r.include])).toEqual([
      ["G", true],
      ["Lab", true],
    ]);
    s = importReducer(s, { type: "TOGGLE_SELECT", key: "1" });
    expect(s.selected.size).toBe(0);
  });

  const preview: NetBoxSyncPreview = {
    new: [
      {
        netbox_id: "3",
        proposed_device_id: "sw1",
        host: "10.0.0.3",
        name: "sw1",
        status: "active",
        vendor_tag: "eos",
        group: "DC1",
        tags: ["core"],
        collides: false,
      },
      {
        netbox_id: "4",
        proposed_device_id: "core1",
        host: "10.0.0.4",
        name: "core1",
        status: "active",
        vendor_tag: "nxos",
        group: null,
        tags: [],
        collides: true,
      },
    ],
    changed: [{ device_id: "edge1", netbox_id: "2", changes: [{ field: "host", current: "a", incoming: "b" }] }],
    stale: [{ device_id: "old", netbox_id: "9", host: "10.0.0.9" }],
    unchanged: 1,
    skipped: [],
    warnings: ["page 2"],
    fetched: 4,
  };

  it("builds rows and default decisions from a NetBox preview", () => {
    const s = importReducer(
      { ...parsed, netbox: { ...parsed.netbox, defaultAuth: "lab", fetching: true } },
      { type: "NETBOX_FETCH_OK", preview },
    );
    expect(s.rows).toEqual([
      {
        key: "nb-3",
        include: true,
        id: "sw1",
        host: "10.0.0.3",
        port: 22,
        vendor: "eos",
        group: "DC1",
        auth: "lab",
        identityKey: "",
        username: null,
        jumpHost: null,
        netboxId: "3",
        tags: ["core"],
      },
      {
        key: "nb-4",
        include: false,
        id: "core1",
        host: "10.0.0.4",
        port: 22,
        vendor: "nxos",
        group: "",
        auth: "lab",
        identityKey: "",
        username: null,
        jumpHost: null,
        netboxId: "4",
        tags: [],
      },
    ]);
    expect(s.warnings).toEqual(["page 2"]);
    expect(s.netbox.fetching).toBe(false);
    expect(s.netbox.changeAccepts).toEqual({ edge1: { host: true } });
    expect(s.netbox.staleActions).toEqual({ old: "keep" });
  });

  it("flags a device whose name stands in for its missing primary IP", () => {
    const leaf = { ...preview.new[0]!, netbox_id: "8", proposed_device_id: "leaf9", host: "leaf9", name: "leaf9" };
    const s = importReducer(parsed, { type: "NETBOX_FETCH_OK", preview: { ...preview, new: [leaf, preview.new[0]!] } });
    expect(s.rows.map((r) => [r.id, r.hostFromName ?? false])).toEqual([
      ["leaf9", true],
      ["sw1", false],
    ]);
  });

  it("keeps the last preview when a fetch fails", () => {
    let s = importReducer(initialImportState, { type: "NETBOX_FETCH_OK", preview });
    s = importReducer(s, { type: "NETBOX_FETCH_START" });
    s = importReducer(s, { type: "NETBOX_FETCH_ERR", message: "limit exceeded" });
    expect(s.netbox.preview).toBe(preview);
    expect(s.netbox.fetchError).toBe("limit exceeded");
  });

  it("seeds the default profile into empty rows and rows that held the previous default", () => {
    let s: ImportState = importReducer(initialImportState, { type: "NETBOX_FETCH_OK", preview });
    s = importReducer(s, { type: "NETBOX_SEED_AUTH", profileName: "P" });
    expect(s.rows.map((r) => r.auth)).toEqual(["P", "P"]);
    s = importReducer(s, { type: "PATCH_ROW", key: "nb-4", patch: { auth: "hand" } });
    s = importReducer(s, { type: "NETBOX_SEED_AUTH", profileName: "Q" });
    expect(s.rows.map((r) => r.auth)).toEqual(["Q", "hand"]);
  });

  it("flips an absent change acceptance to accepted", () => {
    const s = importReducer(initialImportState, { type: "NETBOX_TOGGLE_CHANGE", deviceId: "d", field: "group" });
    expect(s.netbox.changeAccepts).toEqual({ d: { group: true } });
  });
});

describe("profileNameFromLogin", () => {
  const cases: [string, string[], string][] = [
    ["Admin", [], "admin"],
    ["admin!", ["admin"], "admin-2"],
    ["admin", ["admin", "admin-2"], "admin-3"],
    ["!!!", [], "key"],
    ["Net Ops__x", [], "net-ops__x"],
    ["--a..b--", [], "a-b"],
  ];
  for (const [login, taken, want] of cases) {
    it(`${login} with ${taken.join(",") || "nothing"} taken → ${want}`, () =>
      expect(profileNameFromLogin(login, new Set(taken))).toBe(want));
  }
});

describe("credential mapping", () => {
  const probe = (over: Partial<KeyProbe>): KeyProbe => ({
    key: "k",
    login: "ops",
    count: 1,
    auth_kind: "password",
    suggested_backend: "keyring",
    key_path: null,
    ...over,
  });
  const key = probe({ key: "kk", login: "Admin", suggested_backend: "ssh_key", key_path: "/k/id" });
  const agent = probe({ key: "ka", login: "admin!", suggested_backend: "ssh_agent" });

  it.each<[string, KeyProbe, string | undefined, KeyVerdict | undefined, string, boolean, boolean]>([
    ["agent", agent, undefined, undefined, "", true, false],
    ["agent already chosen", agent, "p", undefined, "", false, false],
    ["password", probe({}), undefined, undefined, "", false, false],
    ["unencrypted key", key, undefined, "unencrypted", "", true, false],
    ["encrypted key, no passphrase", key, undefined, "encrypted", " ", false, true],
    ["encrypted key with passphrase", key, undefined, "encrypted", "pw", true, false],
    ["unreadable key", key, undefined, "unreadable", "", false, false],
    ["key not checked yet", key, undefined, undefined, "", false, false],
    ["key without a path", probe({ suggested_backend: "ssh_key" }), undefined, "unencrypted", "", false, false],
  ])("%s", (_, identity, choice, verdict, typed, ready, waiting) => {
    expect(readyForCreation(identity, choice, verdict, typed)).toBe(ready);
    expect(needsPassphrase(identity, choice, verdict, typed)).toBe(waiting);
  });

  const nameless = probe({ key: "kn", login: NO_USER_LOGIN, suggested_backend: "ssh_agent" });

  it.each<[string, string | undefined, boolean]>([
    ["no user name typed", undefined, false],
    ["only blanks typed", "  ", false],
    ["a user name typed", "netops", true],
  ])("a login without a user: %s", (_, typed, ready) => {
    expect(readyForCreation(nameless, undefined, undefined, "", typed)).toBe(ready);
  });

  it("makes the profile of a login without a user with the typed name, never the placeholder", () => {
    const [made] = profilesToCreate([nameless], new Map(), {}, [], { kn: " netops " });
    expect(made?.name).toBe("netops");
    expect(made?.profile.username).toBe("netops");
    expect(
      reuseChoices([nameless], [{ name: "old", username: NO_USER_LOGIN }], {}),
      "a stored placeholder is not a user",
    ).toEqual({});
  });

  it("reuses the first profile of the same user for identities without a choice", () => {
    const profiles = [
      { name: "a", username: "ops" },
      { name: "b", username: "ops" },
      { name: "c", username: "Admin" },
    ];
    expect(reuseChoices([probe({ key: "1" }), key, agent], profiles, { kk: "mine" })).toEqual({ "1": "a" });
  });

  it("plans key and agent profiles with free names and a keyring passphrase for encrypted keys", () => {
    const plan = profilesToCreate([key, agent], new Map([["/k/id", "encrypted"]]), { kk: " pw " }, ["other"]);
    expect(plan).toEqual([
      {
        identityKey: "kk",
        login: "Admin",
        name: "admin",
        passphrase: "pw",
        profile: {
          username: "Admin",
          secret: {
            backend: "ssh_key",
            path: "/k/id",
            passphrase: { backend: "keyring", key: "velmora/admin-passphrase" },
          },
        },
      },
      {
        identityKey: "ka",
        login: "admin!",
        name: "admin-2",
        profile: { username: "admin!", secret: { backend: "ssh_agent", public_key_fingerprint: null } },
      },
    ]);
  });
});

describe("profiles made for identities that come to the same login", () => {
  const probe = (over: Partial<KeyProbe>): KeyProbe => ({
    key: "k",
    login: "ops",
    count: 1,
    auth_kind: "agent",
    suggested_backend: "ssh_agent",
    key_path: null,
    ...over,
  });
  const nameless = (key: string) => probe({ key, login: NO_USER_LOGIN, suggested_backend: "ssh_agent" });
  it("makes one profile for the same user and secret, and one each where they differ", () => {
    const root = probe({ key: "root", login: "root", suggested_backend: "ssh_agent" });
    const keyed = probe({ key: "rk", login: "root", suggested_backend: "ssh_key", key_path: "/k/id" });
    const plan = profilesToCreate([root, nameless("n1"), nameless("n2"), keyed], new Map(), {}, ["root"], {
      n1: "root",
      n2: "ops",
    });
    expect(plan.map((p) => [p.identityKey, p.name, p.shared ?? false])).toEqual([
      ["root", "root-2", false],
      ["n1", "root-2", true],
      ["n2", "ops", false],
      ["rk", "root-3", false],
    ]);
  });
  it("keeps a profile of its own for each encrypted key, whose passphrase it holds", () => {
    const a = probe({ key: "a", login: NO_USER_LOGIN, suggested_backend: "ssh_key", key_path: "/k/id" });
    const b = probe({ key: "b", login: "root", suggested_backend: "ssh_key", key_path: "/k/id" });
    const plan = profilesToCreate([a, b], new Map([["/k/id", "encrypted"]]), { a: "pw", b: "pw" }, [], { a: "root" });
    expect(plan.map((p) => [p.name, p.shared ?? false])).toEqual([
      ["root", false],
      ["root-2", false],
    ]);
  });
});

describe("leftOutRows", () => {
  it("names the chosen rows an apply leaves out, by reason, and nothing when none is", () => {
    const rows = [row("1", { auth: "" }), row("2"), row("3", { auth: "", include: false }), row("4", { auth: "" })];
    const errors = validateImportRows(rows, new Set(["dev-2"]));
    expect(leftOutRows(rows, errors)).toBe(
      "Not applied: 3 new devices (dev-1, dev-4: Pick an auth profile; dev-2: A device with this name already exists)",
    );
    expect(leftOutRows([row("2")], validateImportRows([row("2")], new Set()))).toBe("");
  });
});

describe("buildNetBoxPayload", () => {
  const preview: NetBoxSyncPreview = {
    new: [],
    changed: [
      {
        device_id: "edge1",
        netbox_id: "2",
        changes: [
          { field: "host", current: "10.0.0.2", incoming: "10.0.0.20" },
          { field: "group", current: "DC1", incoming: "" },
        ],
      },
      { device_id: "gone", netbox_id: "5", changes: [{ field: "host", current: "a", incoming: "b" }] },
    ],
    stale: [
      { device_id: "old", netbox_id: "9", host: "10.0.0.9" },
      { device_id: "older", netbox_id: "10", host: "10.0.0.10" },
      { device_id: "kept", netbox_id: "11", host: "10.0.0.11" },
    ],
    unchanged: 0,
    skipped: [],
    warnings: [],
    fetched: 3,
  };
  const devices = [
    device("edge1", { host: "10.0.0.2", group: "DC1", netbox_id: "2", color: "#ff0000" }),
    device("old", { netbox_id: "9", tags: ["x"] }),
    device("older", { netbox_id: "10" }),
    device("kept", { netbox_id: "11" }),
  ];
  const rows = [
    row("nb-3", { id: "sw1", host: " 10.0.0.3 ", group: "DC1", netboxId: "3", tags: ["core"] }),
    row("nb-4", { id: "bad id", netboxId: "4" }),
  ];
  const errors = validateImportRows(rows, new Set());

  it("sends accepted drift, unlinks and deletes", () => {
    const payload = buildNetBoxPayload(
      rows,
      errors,
      preview,
      { edge1: { host: true, group: true }, gone: { host: true } },
      { old: "unlink", older: "delete", kept: "keep" },
      devices,
    );
    expect(payload.adds).toEqual([
      {
        id: "sw1",
        host: "10.0.0.3",
        port: 22,
        vendor: "unknown",
        group: "DC1",
        color: null,
        tags: ["core"],
        auth: "lab",
        syntax_highlighting: null,
        quick_copy_paste: null,
        netbox_id: "3",
      },
    ]);
    expect(payload.updates).toEqual([
      { id: "edge1", input: { ...devices[0], host: "10.0.0.20", group: null } },
      { id: "old", input: { ...devices[1], netbox_id: null } },
    ]);
    expect(payload.deletes).toEqual(["older"]);
    expect(countNetBoxChanges(payload)).toBe(4);
  });

  it("sends only the accepted field, and nothing for a device with none accepted", () => {
    const one = buildNetBoxPayload([], errors, preview, { edge1: { host: false, group: true } }, {}, devices);
    expect(one.updates).toEqual([{ id: "edge1", input: { ...devices[0], group: null } }]);
    const none = buildNetBoxPayload([], errors, preview, { edge1: { host: false, group: false } }, {}, devices);
    expect(countNetBoxChanges(none)).toBe(0);
  });
});

describe("staleWithheldReasons", () => {
  it.each<[string, string[], string[]]>([
    ["a whole list", [], []],
    ["a skipped entry only", ["page 1: skipped a device entry with no usable id"], []],
    [
      "a list cut at the page limit",
      ["stopped after 10000 devices — NetBox reports more; refine with the active-only filter or sync in stages"],
      ["stopped after 10000 devices — NetBox reports more; refine with the active-only filter or sync in stages"],
    ],
    [
      "a page without results among others",
      ["page 1: skipped a device entry with no usable id", "page 2: not a NetBox device list (no `results` array)"],
      ["page 2: not a NetBox device list (no `results` array)"],
    ],
    [
      "a count that differs from the devices read",
      ["NetBox reports 80 devices but 77 were read — the list may have changed during the sync; preview again"],
      ["NetBox reports 80 devices but 77 were read — the list may have changed during the sync; preview again"],
    ],
  ])("%s", (_name, warnings, reasons) => {
    expect(staleWithheldReasons({ warnings })).toEqual(reasons);
  });
});
