import { describe, expect, it } from "vitest";
import type { ApiSession } from "../api";
import {
  CLEARTEXT_CREDENTIALS_ERROR,
  apiBackendUsable,
  apiBaseDisplay,
  apiControllerFormDefaults,
  apiControllerSchema,
  buildApiControllerGroups,
  buildApiSessionInput,
  defaultApiBackend,
  filterApiSessions,
  firstErrorTab,
  validateApiControllerForm,
  withVendor,
  type ApiControllerErrors,
  type ApiControllerForm,
} from "./controllerForm";

const session = (over: Partial<ApiSession>): ApiSession =>
  ({
    id: "s",
    name: "S",
    vendor: "netbox",
    kind: "generic",
    host: null,
    console_id: null,
    base_url: "https://nb.example/api",
    group: null,
    color: null,
    tags: [],
    backend: "op",
    auth: { scheme: "api_key", header: "Authorization", value_prefix: "Token " },
    ...over,
  }) as ApiSession;

const form = (over: Partial<ApiControllerForm>): ApiControllerForm => ({ ...apiControllerFormDefaults(), ...over });

describe("vendor presets", () => {
  it("sets NetBox's token header, Meraki's bearer and base, and nothing for UniFi", () => {
    const netbox = withVendor(apiControllerFormDefaults(), "netbox");
    expect(netbox).toMatchObject({ auth_scheme: "api_key", auth_header: "Authorization", auth_value_prefix: "Token " });
    const meraki = withVendor(netbox, "meraki");
    expect(meraki).toMatchObject({ auth_scheme: "bearer", base_url: "https://api.meraki.com/api/v1" });
    expect(withVendor(meraki, "unifi")).toEqual({ ...meraki, vendor: "unifi" });
  });
});

describe("the credential backend a new controller starts with", () => {
  const ready = { status: "ready" } as const;
  const missing = { status: "needs_install", hint: null } as const;
  it.each<[string, Parameters<typeof defaultApiBackend>[0], string]>([
    ["not probed yet", undefined, "keyring"],
    ["a keychain", { keyring: ready, op: missing, env: ready }, "keyring"],
    ["no keychain, 1Password there", { keyring: missing, op: ready, env: ready }, "op"],
    ["no keychain, no 1Password", { keyring: missing, op: missing, env: ready }, "env"],
  ])("%s", (_, availability, backend) => {
    expect(defaultApiBackend(availability)).toBe(backend);
    expect(apiControllerFormDefaults(null, availability).backend).toBe(backend);
    expect(apiBackendUsable(availability, backend as "keyring")).toBe(true);
  });
  it("says an unavailable backend is unusable", () => {
    expect(apiBackendUsable({ keyring: missing }, "keyring")).toBe(false);
  });
  it("starts an edited controller on its stored backend, or on a usable one when it has no credential", () => {
    const noKeychain = { keyring: missing, op: missing, env: ready };
    expect(apiControllerFormDefaults(session({ backend: "keyring" }), noKeychain).backend).toBe("keyring");
    expect(apiControllerFormDefaults(session({ backend: "op" }), noKeychain).backend).toBe("op");
    const open = session({ backend: "none", auth: { scheme: "none" } });
    expect(apiControllerFormDefaults(open, noKeychain).backend).toBe("env");
    expect(apiControllerFormDefaults(open, undefined).backend).toBe("keyring");
  });
});

describe("validation", () => {
  it.each<[string, Partial<ApiControllerForm>, Record<string, string>]>([
    [
      "an empty form",
      { id: "", name: "" },
      {
        id: "ID is required",
        name: "Name is required",
        secret_value: "Enter the API key, or choose a 1Password / env backend.",
      },
    ],
    ["a bad id", { id: "a b", name: "n", secret_value: "k" }, { id: "letters, digits, underscore, hyphen only" }],
    [
      "NetBox without a base URL",
      { id: "nb", name: "n", vendor: "netbox", auth_scheme: "api_key", secret_value: "k" },
      { base_url: "Base URL is required for a generic controller" },
    ],
    [
      "NetBox's base URL without /api",
      { id: "nb", name: "n", vendor: "netbox", base_url: "https://nb.example", secret_value: "k" },
      { base_url: "NetBox's API lives under /api: https://netbox.example.com/api" },
    ],
    [
      "NetBox's base URL with /api and a slash",
      { id: "nb", name: "n", vendor: "netbox", base_url: " https://nb.example/api/ ", secret_value: "k" },
      {},
    ],
    [
      "a generic base URL needs no /api",
      { id: "g", name: "n", vendor: "generic", base_url: "https://api.example.com/v1", secret_value: "k" },
      {},
    ],
    [
      "a self-hosted UniFi without a host",
      { id: "u", name: "n", kind: "network_local", secret_value: "k" },
      { host: "Host is required for a self-hosted controller" },
    ],
    [
      "a self-hosted kind left on a NetBox",
      { id: "u", name: "n", kind: "network_local", vendor: "netbox", base_url: "https://x/api", secret_value: "k" },
      {},
    ],
    [
      "a connector without a console",
      { id: "u", name: "n", kind: "connector_proxy", secret_value: "k" },
      { console_id: "Console ID is required for the connector-proxy" },
    ],
    [
      "a login without a username",
      {
        id: "a",
        name: "n",
        vendor: "apstra",
        auth_scheme: "login_credentials",
        base_url: "https://x",
        backend: "env",
        env_var: "PW",
      },
      { auth_username: "Username is required" },
    ],
    [
      "an env backend without a variable",
      { id: "a", name: "n", vendor: "generic", base_url: "https://x", auth_scheme: "bearer", backend: "env" },
      { env_var: "Environment variable name is required" },
    ],
    [
      "an op backend without a reference",
      { id: "a", name: "n", vendor: "generic", base_url: "https://x", auth_scheme: "bearer", backend: "op" },
      { op_reference: "op:// reference is required" },
    ],
    ["no auth at all", { id: "a", name: "n", vendor: "generic", base_url: "https://x", auth_scheme: "none" }, {}],
    ...(
      [
        ["http with a token to a LAN host", "http://10.0.0.5:8080/api", "bearer", false],
        ["http with a token to a name", "HTTP://netbox.lab/api", "bearer", false],
        ["http with a token to 127.0.0.1", "http://127.0.0.1:8000/api", "bearer", true],
        ["http with a token to 127.1.2.3", "http://127.1.2.3/api", "bearer", true],
        ["http with a token to localhost", "http://localhost:8000/api", "bearer", true],
        ["http with a token to ::1", "http://[::1]:8000/api", "bearer", true],
        ["http without auth to a LAN host", "http://10.0.0.5/api", "none", true],
        ["https with a token", "https://10.0.0.5/api", "bearer", true],
      ] as const
    ).map(([what, base_url, auth_scheme, saves]): [string, Partial<ApiControllerForm>, ApiControllerErrors] => [
      what,
      { id: "a", name: "n", vendor: "generic", base_url, auth_scheme, backend: "env", env_var: "TOKEN" },
      saves ? {} : { base_url: CLEARTEXT_CREDENTIALS_ERROR },
    ]),
  ])("%s", (_what, over, errors) => {
    expect(validateApiControllerForm(form(over))).toEqual(errors);
  });

  it("keeps a stored reference unless the backend changes", () => {
    const stored = session({ backend: "op" });
    const editing = apiControllerFormDefaults(stored);
    expect(validateApiControllerForm(editing, stored)).toEqual({});
    expect(validateApiControllerForm({ ...editing, backend: "env" }, stored)).toEqual({
      env_var: "Environment variable name is required",
    });
  });

  it("gives the form library each error on its field, with the stored session's rules", async () => {
    const stored = session({ backend: "op" });
    const editing = apiControllerFormDefaults(stored);
    const issues = async (schema: ReturnType<typeof apiControllerSchema>, values: ApiControllerForm) => {
      const result = await schema.safeParseAsync(values);
      return result.success ? {} : Object.fromEntries(result.error.issues.map((i) => [i.path.join("."), i.message]));
    };
    expect(await issues(apiControllerSchema(), form({ id: "a b", name: "" }))).toEqual({
      id: "letters, digits, underscore, hyphen only",
      name: "Name is required",
      secret_value: "Enter the API key, or choose a 1Password / env backend.",
    });
    expect(await issues(apiControllerSchema(stored), editing)).toEqual({});
    expect(await issues(apiControllerSchema(), editing)).toEqual({ op_reference: "op:// reference is required" });
  });

  it("sends the user to the tab of the first failing field", () => {
    expect(firstErrorTab({})).toBeNull();
    expect(firstErrorTab({ base_url: "x", env_var: "y" })).toBe("connection");
    expect(firstErrorTab({ auth_username: "x" })).toBe("authentication");
  });
});

describe("the saved input", () => {
  it("enrols a typed UniFi key under the controller's keychain entry", () => {
    const { input, enrolValue } = buildApiSessionInput(
      form({ id: "office", name: "Office", secret_value: "k1", group: " MSP / A ", host: "h" }),
    );
    expect(input).toEqual({
      id: "office",
      name: "Office",
      vendor: "unifi",
      kind: "site_manager",
      host: null,
      console_id: null,
      base_url: null,
      group: "MSP / A",
      color: null,
      tags: [],
      auth: { scheme: "api_key", header: "X-API-KEY" },
      secret: { backend: "keyring", key: "velmora/api-office" },
    });
    expect(enrolValue).toBe("k1");
  });

  it.each<[string, Partial<ApiControllerForm>, unknown, unknown]>([
    ["no auth", { vendor: "generic", auth_scheme: "none", secret_value: "x" }, { scheme: "none" }, null],
    [
      "basic",
      { vendor: "generic", auth_scheme: "basic", auth_username: " admin ", backend: "env", env_var: " PW " },
      { scheme: "basic", username: "admin" },
      { backend: "env", var: "PW" },
    ],
    [
      "an api key with a blank header",
      {
        vendor: "generic",
        auth_scheme: "api_key",
        auth_header: " ",
        auth_value_prefix: "Token ",
        backend: "op",
        op_reference: " op://v/i/k ",
      },
      { scheme: "api_key", header: "X-API-KEY", value_prefix: "Token " },
      { backend: "op", reference: "op://v/i/k" },
    ],
    ["a blank keychain value", { vendor: "generic", auth_scheme: "bearer" }, { scheme: "bearer" }, null],
  ])("%s", (_what, over, auth, secret) => {
    const { input } = buildApiSessionInput(form({ id: "g", name: "G", base_url: " https://x/ ", ...over }));
    expect(input.kind).toBe("generic");
    expect(input.base_url).toBe("https://x/");
    expect(input.auth).toEqual(auth);
    expect(input.secret).toEqual(secret);
  });
});

describe("the controller list", () => {
  it("groups by trimmed path parts in first-seen order", () => {
    const root = buildApiControllerGroups([
      session({ id: "a", group: "MSP / ClientA" }),
      session({ id: "b", group: " MSP/ClientA/" }),
      session({ id: "c", group: null }),
      session({ id: "d", group: "Lab" }),
    ]);
    expect(root.sessions.map((s) => s.id)).toEqual(["c"]);
    expect(root.children.map((c) => c.path)).toEqual(["MSP", "Lab"]);
    const client = root.children[0]!.children[0]!;
    expect([client.name, client.path, client.sessions.map((s) => s.id)]).toEqual([
      "ClientA",
      "MSP/ClientA",
      ["a", "b"],
    ]);
  });

  it("finds controllers by id, name or host in any case", () => {
    const list = [
      session({ id: "x", name: "Branch", host: "OFFICE-gw.lan" }),
      session({ id: "office-nb", name: "NB" }),
      session({ id: "y", name: "Other" }),
    ];
    expect(filterApiSessions(list, " office ").map((s) => s.id)).toEqual(["x", "office-nb"]);
  });

  it.each<[Partial<ApiSession>, string]>([
    [{ kind: "site_manager" }, "https://api.ui.com"],
    [{ kind: "network_local", host: "unifi.lan:8443" }, "https://unifi.lan:8443/proxy/network/integration/v1"],
    [{ kind: "network_local", host: null }, "https://<host>/proxy/network/integration/v1"],
    [
      { kind: "connector_proxy", console_id: null },
      "https://api.ui.com/v1/connector/consoles/<console>/proxy/network/integration/v1",
    ],
    [{ kind: "generic", base_url: null }, "<base URL>"],
  ])("shows the base of %o", (over, base) => expect(apiBaseDisplay(session(over))).toBe(base));
});
