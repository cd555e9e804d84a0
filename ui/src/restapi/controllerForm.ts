// The controller editor's form: vendor presets and hints, validation, and the
// API session input and secret reference it saves. Also the sidebar's group
// tree and filter, and the base URL a request tab shows.
import { z } from "zod";
import type { ApiEndpointKind, ApiSession, ApiSessionInput, AuthScheme, BackendAvailability, SecretRef } from "../api";

export const SITE_MANAGER_HOST = "api.ui.com";
export const SITE_MANAGER_BASE = `https://${SITE_MANAGER_HOST}`;
export const MERAKI_BASE = "https://api.meraki.com/api/v1";
export const NETBOX_BASE_EXAMPLE = "https://netbox.example.com/api";

/** The base URL field's example for a vendor. */
export const baseUrlPlaceholder = (vendor: string) =>
  vendor === "netbox" ? NETBOX_BASE_EXAMPLE : "https://api.example.com/v1";

export type AuthSchemeName = AuthScheme["scheme"];
export type BackendName = "keyring" | "op" | "env";

export interface ApiControllerForm {
  id: string;
  name: string;
  vendor: string;
  kind: ApiEndpointKind;
  host: string;
  console_id: string;
  base_url: string;
  group: string;
  color: string;
  tags: string[];
  auth_scheme: AuthSchemeName;
  auth_header: string;
  auth_value_prefix: string;
  auth_username: string;
  backend: BackendName;
  op_reference: string;
  env_var: string;
  secret_value: string;
}

export const API_KIND_LABELS: Record<ApiEndpointKind, string> = {
  site_manager: "Cloud",
  network_local: "Self-hosted",
  connector_proxy: "Proxy",
  generic: "Custom",
};

export const API_VENDOR_OPTIONS: readonly { value: string; label: string }[] = [
  { value: "unifi", label: "UniFi (Ubiquiti)" },
  { value: "meraki", label: "Cisco Meraki" },
  { value: "apstra", label: "Juniper Apstra" },
  { value: "aruba", label: "HPE Aruba Central" },
  { value: "aci", label: "Cisco ACI (APIC)" },
  { value: "sdwan", label: "Cisco Catalyst SD-WAN" },
  { value: "fortimanager", label: "FortiManager" },
  { value: "fortianalyzer", label: "FortiAnalyzer" },
  { value: "netbox", label: "NetBox" },
  { value: "generic", label: "Generic / Custom API" },
];

export const API_VENDOR_PRESETS: Record<string, Partial<ApiControllerForm>> = {
  meraki: { base_url: MERAKI_BASE, auth_scheme: "bearer" },
  apstra: { auth_scheme: "login_credentials" },
  aruba: { auth_scheme: "login_credentials" },
  aci: { auth_scheme: "login_credentials" },
  sdwan: { auth_scheme: "login_credentials" },
  fortimanager: { auth_scheme: "login_credentials" },
  fortianalyzer: { auth_scheme: "login_credentials" },
  netbox: { auth_scheme: "api_key", auth_header: "Authorization", auth_value_prefix: "Token " },
};

const fortiHint = (product: string) =>
  `JSON-RPC login: the credentials below fill {{username}}/{{password}} on “Log in first”, and the session id is captured into {{fmg_session}}. These are human-only — the AI agent is GET-only and ${product} is JSON-RPC (POST).`;

export const API_VENDOR_HINTS: Record<string, string> = {
  apstra:
    "Login flow: the credentials below fill {{username}}/{{password}}, run “Log in first”, and the API token is captured into {{apstraToken}} automatically. The other requests send it as the AuthToken header.",
  aruba:
    "Login flow: the credentials below fill {{username}}/{{password}} on “Log in first”; the OAuth access token is captured into {{arubaToken}} and sent as a Bearer header. The client_id/client_secret of the token exchange are still entered per session. (For the AI agent, use Bearer with a long-lived key — a runtime token isn’t visible to it.)",
  aci: "Login flow: the credentials below fill {{username}}/{{password}}, run “Log in first” (aaaLogin), and the token is captured into {{apicToken}} automatically. The other requests send it as the APIC-cookie.",
  sdwan:
    "Login flow: the credentials below fill {{username}}/{{password}}, run “Log in first” (j_security_check), and JSESSIONID is captured into {{jsessionid}} automatically. The other requests carry it as a cookie.",
  fortimanager: fortiHint("FortiManager"),
  fortianalyzer: fortiHint("FortiAnalyzer"),
  netbox:
    "Create a token in NetBox under Profile → API Tokens. Classic tokens are sent as “Authorization: Token <key>” (the preset below — the trailing space in the prefix matters). NetBox 4.4+ v2 tokens (nbt_…) use Bearer instead: switch Auth to “Bearer token” for those.",
};

export const API_SURFACE_OPTIONS: readonly { value: Exclude<ApiEndpointKind, "generic">; label: string }[] = [
  { value: "site_manager", label: `Site Manager — cloud (${SITE_MANAGER_HOST})` },
  { value: "network_local", label: "Self-hosted controller — Network API" },
  { value: "connector_proxy", label: "Cloud connector-proxy (per console)" },
];

export const API_AUTH_OPTIONS: readonly { value: AuthSchemeName; label: string }[] = [
  { value: "api_key", label: "API key (custom header)" },
  { value: "bearer", label: "Bearer token" },
  { value: "basic", label: "Basic (username + password)" },
  { value: "login_credentials", label: "Login credentials (sent by the login request)" },
  { value: "none", label: "No auth (public API)" },
];

export const API_BACKEND_OPTIONS: readonly { value: BackendName; label: string }[] = [
  { value: "keyring", label: "OS keychain" },
  { value: "op", label: "1Password CLI (op)" },
  { value: "env", label: "Environment variable" },
];

/** Whether the machine can keep a credential in `backend`; one not yet probed counts as usable. */
export const apiBackendUsable = (
  availability: Record<string, BackendAvailability> | undefined,
  backend: BackendName,
): boolean => availability?.[backend] === undefined || availability[backend].status === "ready";

/** The backend of a stored controller's credential, or null when it has none. */
export function storedBackend(session: Pick<ApiSession, "backend">): BackendName | null {
  return API_BACKEND_OPTIONS.find((o) => o.value === session.backend)?.value ?? null;
}

/** The backend a new controller, or one without a credential yet, starts with: the first one this machine can use. */
export const defaultApiBackend = (availability: Record<string, BackendAvailability> | undefined): BackendName =>
  API_BACKEND_OPTIONS.find((o) => apiBackendUsable(availability, o.value))?.value ?? "env";

export function apiControllerFormDefaults(
  session?: ApiSession | null,
  availability?: Record<string, BackendAvailability>,
): ApiControllerForm {
  const base: ApiControllerForm = {
    id: "",
    name: "",
    vendor: "unifi",
    kind: "site_manager",
    host: "",
    console_id: "",
    base_url: "",
    group: "",
    color: "",
    tags: [],
    auth_scheme: "api_key",
    auth_header: "X-API-KEY",
    auth_value_prefix: "",
    auth_username: "",
    backend: defaultApiBackend(availability),
    op_reference: "",
    env_var: "",
    secret_value: "",
  };
  if (!session) return base;
  const auth = session.auth;
  return {
    ...base,
    id: session.id,
    name: session.name,
    vendor: session.vendor,
    kind: session.kind,
    host: session.host ?? "",
    console_id: session.console_id ?? "",
    base_url: session.base_url ?? "",
    group: session.group ?? "",
    color: session.color ?? "",
    tags: [...session.tags],
    auth_scheme: auth.scheme,
    auth_header: auth.scheme === "api_key" ? auth.header : "X-API-KEY",
    auth_value_prefix: auth.scheme === "api_key" ? (auth.value_prefix ?? "") : "",
    auth_username: auth.scheme === "basic" || auth.scheme === "login_credentials" ? auth.username : "",
    backend: storedBackend(session) ?? defaultApiBackend(availability),
  };
}

/** The form after a vendor change: the vendor's preset applied over it. */
export function withVendor(form: ApiControllerForm, vendor: string): ApiControllerForm {
  return { ...form, vendor, ...API_VENDOR_PRESETS[vendor] };
}

export const isCustomVendor = (vendor: string) => vendor !== "unifi";
export const effectiveKind = (form: Pick<ApiControllerForm, "vendor" | "kind">): ApiEndpointKind =>
  isCustomVendor(form.vendor) ? "generic" : form.kind === "generic" ? "site_manager" : form.kind;
/** Whether the controller is saved with a credential. */
export const needsCredential = (form: Pick<ApiControllerForm, "vendor" | "auth_scheme">) =>
  !isCustomVendor(form.vendor) || form.auth_scheme !== "none";

/** Whether a base URL is plain http to a host other than this machine's loopback address. */
export function isCleartextToAnotherHost(baseUrl: string): boolean {
  let url: URL;
  try {
    url = new URL(baseUrl.trim());
  } catch {
    return false;
  }
  if (url.protocol !== "http:") return false;
  const host = url.hostname.toLowerCase();
  return !(host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host));
}

export const CLEARTEXT_CREDENTIALS_ERROR =
  "Credentials are sent only over HTTPS or to a loopback address (localhost, 127.x.x.x, ::1): use https for this host, or No auth.";

/** The note under an http base URL, or none for https. */
export function httpBaseUrlNote(
  form: Pick<ApiControllerForm, "vendor" | "auth_scheme" | "base_url">,
): string | undefined {
  if (!form.base_url.trim().toLowerCase().startsWith("http://")) return undefined;
  if (!isCleartextToAnotherHost(form.base_url)) {
    return "⚠ http is unencrypted. Credentials go over http only to this machine’s loopback address.";
  }
  return needsCredential(form)
    ? undefined
    : "⚠ http is unencrypted: anything sent can be read on the network. Prefer https.";
}

export type ApiControllerErrors = Partial<Record<keyof ApiControllerForm, string>>;
export type EditorTab = "connection" | "authentication" | "organization" | "appearance";

/** The form's errors, in field order; `stored` is the session being edited. */
export function validateApiControllerForm(form: ApiControllerForm, stored?: ApiSession | null): ApiControllerErrors {
  const e: ApiControllerErrors = {};
  if (form.id === "") e.id = "ID is required";
  else if (!/^[A-Za-z0-9_-]+$/.test(form.id)) e.id = "letters, digits, underscore, hyphen only";
  if (form.name === "") e.name = "Name is required";
  if (form.vendor === "") e.vendor = "Vendor is required";
  const kind = effectiveKind(form);
  if (kind === "network_local" && form.host.trim() === "") e.host = "Host is required for a self-hosted controller";
  if (kind === "connector_proxy" && form.console_id.trim() === "")
    e.console_id = "Console ID is required for the connector-proxy";
  if (kind === "generic" && form.base_url.trim() === "") e.base_url = "Base URL is required for a generic controller";
  else if (form.vendor === "netbox" && !/\/api\/?$/.test(form.base_url.trim()))
    e.base_url = `NetBox's API lives under /api: ${NETBOX_BASE_EXAMPLE}`;
  else if (kind === "generic" && needsCredential(form) && isCleartextToAnotherHost(form.base_url))
    e.base_url = CLEARTEXT_CREDENTIALS_ERROR;
  const scheme = isCustomVendor(form.vendor) ? form.auth_scheme : "api_key";
  if ((scheme === "basic" || scheme === "login_credentials") && form.auth_username.trim() === "")
    e.auth_username = "Username is required";
  const backendChanged = !stored || stored.backend !== form.backend;
  if (backendChanged && needsCredential(form)) {
    if (form.backend === "op" && form.op_reference.trim() === "") e.op_reference = "op:// reference is required";
    if (form.backend === "env" && form.env_var.trim() === "") e.env_var = "Environment variable name is required";
    if (form.backend === "keyring" && form.secret_value.trim() === "")
      e.secret_value = "Enter the API key, or choose a 1Password / env backend.";
  }
  return e;
}

/** The form's rules for the form library, each error on its field; `stored` is the session being edited. */
export function apiControllerSchema(stored?: ApiSession | null) {
  return z.custom<ApiControllerForm>().superRefine((form, ctx) => {
    for (const [key, message] of Object.entries(validateApiControllerForm(form, stored)))
      ctx.addIssue({ code: "custom", path: [key], message });
  });
}

const CONNECTION_FIELDS: readonly (keyof ApiControllerForm)[] = [
  "id",
  "name",
  "vendor",
  "kind",
  "base_url",
  "host",
  "console_id",
];

/** The editor tab of the first failing field. */
export function firstErrorTab(errors: ApiControllerErrors): EditorTab | null {
  const keys = Object.keys(errors) as (keyof ApiControllerForm)[];
  if (keys.length === 0) return null;
  return CONNECTION_FIELDS.includes(keys[0]!) ? "connection" : "authentication";
}

const blankToNull = (v: string) => (v.trim() === "" ? null : v.trim());

/** The API session input the form saves, and the keychain value to enrol after the save. */
export function buildApiSessionInput(
  form: ApiControllerForm,
  stored?: ApiSession | null,
): { input: ApiSessionInput; enrolValue: string | null } {
  const kind = effectiveKind(form);
  let auth: AuthScheme;
  if (!isCustomVendor(form.vendor)) auth = { scheme: "api_key", header: "X-API-KEY" };
  else if (form.auth_scheme === "none") auth = { scheme: "none" };
  else if (form.auth_scheme === "bearer") auth = { scheme: "bearer" };
  else if (form.auth_scheme === "basic") auth = { scheme: "basic", username: form.auth_username.trim() };
  else if (form.auth_scheme === "login_credentials")
    auth = { scheme: "login_credentials", username: form.auth_username.trim() };
  else
    auth = { scheme: "api_key", header: form.auth_header.trim() || "X-API-KEY", value_prefix: form.auth_value_prefix };
  let secret: SecretRef | null = null;
  let enrolValue: string | null = null;
  if (auth.scheme !== "none") {
    if (form.backend === "op")
      secret = form.op_reference.trim() ? { backend: "op", reference: form.op_reference.trim() } : null;
    else if (form.backend === "env") secret = form.env_var.trim() ? { backend: "env", var: form.env_var.trim() } : null;
    else if (form.secret_value.trim() !== "") {
      secret = { backend: "keyring", key: `velmora/api-${stored ? stored.id : form.id}` };
      enrolValue = form.secret_value;
    }
  }
  const input: ApiSessionInput = {
    id: form.id,
    name: form.name,
    vendor: form.vendor,
    kind,
    host: kind === "network_local" ? form.host.trim() : null,
    console_id: kind === "connector_proxy" ? form.console_id.trim() : null,
    base_url: kind === "generic" ? form.base_url.trim() : null,
    group: blankToNull(form.group),
    color: form.color === "" ? null : form.color,
    tags: form.tags,
    auth,
    secret,
  };
  return { input, enrolValue };
}

export interface ApiControllerGroup {
  name: string;
  path: string;
  children: ApiControllerGroup[];
  sessions: ApiSession[];
}

/** The sessions under their group paths; children and sessions keep their first-seen order. */
export function buildApiControllerGroups(sessions: readonly ApiSession[]): ApiControllerGroup {
  const root: ApiControllerGroup = { name: "", path: "", children: [], sessions: [] };
  for (const s of sessions) {
    const parts = (s.group ?? "")
      .split("/")
      .map((p) => p.trim())
      .filter((p) => p !== "");
    let node = root;
    parts.forEach((part, i) => {
      let child = node.children.find((c) => c.name === part);
      if (!child) {
        child = { name: part, path: parts.slice(0, i + 1).join("/"), children: [], sessions: [] };
        node.children.push(child);
      }
      node = child;
    });
    node.sessions.push(s);
  }
  return root;
}

export function filterApiSessions(sessions: readonly ApiSession[], query: string): ApiSession[] {
  const q = query.trim().toLowerCase();
  return sessions.filter((s) => [s.id, s.name, s.host ?? ""].some((t) => t.toLowerCase().includes(q)));
}

/** The base a request tab shows before its path. */
export function apiBaseDisplay(session: Pick<ApiSession, "kind" | "host" | "console_id" | "base_url">): string {
  switch (session.kind) {
    case "site_manager":
      return SITE_MANAGER_BASE;
    case "network_local":
      return `https://${session.host || "<host>"}/proxy/network/integration/v1`;
    case "connector_proxy":
      return `${SITE_MANAGER_BASE}/v1/connector/consoles/${session.console_id || "<console>"}/proxy/network/integration/v1`;
    default:
      return session.base_url || "<base URL>";
  }
}
