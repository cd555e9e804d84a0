// The import view's state and rules: one reducer for the life of the view,
// the row checks, the jump-host matching and what a commit sends.
import type {
  AuthProfile,
  Device,
  DeviceInput,
  ImportPreviewRow,
  ImportSource,
  KeyProbe,
  NetBoxApplyPayload,
  NetBoxSyncPreview,
  NetBoxUpdateDecision,
} from "../api";
import { deviceToInput, VENDOR_PATTERN } from "./deviceForm";

export type ImportStep = "source" | "credentials" | "preview" | "netbox";
export type StaleAction = "keep" | "unlink" | "delete";

export interface ImportRow {
  key: string;
  include: boolean;
  id: string;
  host: string;
  port: number;
  vendor: string;
  /** Empty: ungrouped. */
  group: string;
  /** Empty: no profile yet. */
  auth: string;
  identityKey: string;
  username: string | null;
  jumpHost: string | null;
  netboxId?: string;
  tags?: string[];
  /** NetBox had no primary IP for the device: its name stands in for the host. */
  hostFromName?: boolean;
}

export interface NetBoxState {
  sessionId: string | null;
  fetching: boolean;
  fetchError: string | null;
  preview: NetBoxSyncPreview | null;
  changeAccepts: Record<string, Record<string, boolean>>;
  staleActions: Record<string, StaleAction>;
  defaultAuth: string;
}

export interface ImportState {
  step: ImportStep;
  parsing: boolean;
  parseError: string | null;
  warnings: string[];
  identities: KeyProbe[];
  credentialChoices: Record<string, string>;
  rows: ImportRow[];
  selected: ReadonlySet<string>;
  commitError: string | null;
  netbox: NetBoxState;
}

export const initialImportState: ImportState = {
  step: "source",
  parsing: false,
  parseError: null,
  warnings: [],
  identities: [],
  credentialChoices: {},
  rows: [],
  selected: new Set(),
  commitError: null,
  netbox: {
    sessionId: null,
    fetching: false,
    fetchError: null,
    preview: null,
    changeAccepts: {},
    staleActions: {},
    defaultAuth: "",
  },
};

export type BulkField = "vendor" | "group" | "auth";

export type ImportAction =
  | { type: "PARSE_START"; format: ImportSource; path: string }
  | { type: "PARSE_OK"; rows: ImportPreviewRow[]; identities: KeyProbe[]; warnings: string[] }
  | { type: "PARSE_ERR"; message: string }
  | { type: "GOTO"; step: ImportStep }
  | { type: "SET_CREDENTIAL"; identityKey: string; profileName: string }
  | { type: "SEED_AUTH_DEFAULTS" }
  | { type: "PATCH_ROW"; key: string; patch: Partial<ImportRow> }
  | { type: "TOGGLE_INCLUDE"; key: string }
  | { type: "TOGGLE_SELECT"; key: string }
  | { type: "SELECT_KEYS"; keys: string[] }
  | { type: "CLEAR_SELECT" }
  | { type: "BULK_SET"; field: BulkField; value: string }
  | { type: "BULK_INCLUDE"; include: boolean }
  | { type: "COMMIT_START" }
  | { type: "COMMIT_ERR"; message: string }
  | { type: "NETBOX_OPEN" }
  | { type: "NETBOX_SET_SESSION"; sessionId: string }
  | { type: "NETBOX_FETCH_START" }
  | { type: "NETBOX_FETCH_OK"; preview: NetBoxSyncPreview }
  | { type: "NETBOX_FETCH_ERR"; message: string }
  | { type: "NETBOX_TOGGLE_CHANGE"; deviceId: string; field: string }
  | { type: "NETBOX_SET_STALE"; deviceId: string; action: StaleAction }
  | { type: "NETBOX_SEED_AUTH"; profileName: string };

function mapRows(state: ImportState, keys: ReadonlySet<string>, patch: Partial<ImportRow>): ImportRow[] {
  return state.rows.map((r) => (keys.has(r.key) ? { ...r, ...patch } : r));
}

export function importReducer(state: ImportState, action: ImportAction): ImportState {
  switch (action.type) {
    case "PARSE_START":
      return { ...state, parsing: true, parseError: null };
    case "PARSE_OK":
      return {
        ...state,
        parsing: false,
        rows: action.rows.map((r, i) => ({
          key: String(i),
          include: !r.collides,
          id: r.id,
          host: r.host,
          port: r.port,
          vendor: r.vendor,
          group: r.group ?? "",
          auth: "",
          identityKey: r.identity_key,
          username: r.username,
          jumpHost: r.jump_host,
        })),
        identities: action.identities,
        warnings: action.warnings,
        credentialChoices: {},
        selected: new Set(),
        step: "credentials",
      };
    case "PARSE_ERR":
      return { ...state, parsing: false, parseError: action.message };
    case "GOTO":
      return { ...state, step: action.step };
    case "SET_CREDENTIAL":
      return {
        ...state,
        credentialChoices: { ...state.credentialChoices, [action.identityKey]: action.profileName },
      };
    case "SEED_AUTH_DEFAULTS":
      return {
        ...state,
        step: "preview",
        rows: state.rows.map((r) => {
          const chosen = state.credentialChoices[r.identityKey];
          return r.auth === "" && chosen ? { ...r, auth: chosen } : r;
        }),
      };
    case "PATCH_ROW":
      return { ...state, rows: mapRows(state, new Set([action.key]), action.patch) };
    case "TOGGLE_INCLUDE":
      return { ...state, rows: state.rows.map((r) => (r.key === action.key ? { ...r, include: !r.include } : r)) };
    case "TOGGLE_SELECT": {
      const selected = new Set(state.selected);
      if (selected.has(action.key)) selected.delete(action.key);
      else selected.add(action.key);
      return { ...state, selected };
    }
    case "SELECT_KEYS":
      return { ...state, selected: new Set(action.keys) };
    case "CLEAR_SELECT":
      return { ...state, selected: new Set() };
    case "BULK_SET":
      return { ...state, rows: mapRows(state, state.selected, { [action.field]: action.value }) };
    case "BULK_INCLUDE":
      return { ...state, rows: mapRows(state, state.selected, { include: action.include }) };
    case "COMMIT_START":
      return { ...state, commitError: null };
    case "COMMIT_ERR":
      return { ...state, commitError: action.message };
    case "NETBOX_OPEN":
      return { ...state, step: "netbox", parseError: null };
    case "NETBOX_SET_SESSION":
      return { ...state, netbox: { ...state.netbox, sessionId: action.sessionId } };
    case "NETBOX_FETCH_START":
      return { ...state, netbox: { ...state.netbox, fetching: true, fetchError: null } };
    case "NETBOX_FETCH_OK": {
      const { preview } = action;
      const defaultAuth = state.netbox.defaultAuth;
      return {
        ...state,
        rows: preview.new.map((d) => ({
          key: `nb-${d.netbox_id}`,
          include: !d.collides,
          id: d.proposed_device_id,
          host: d.host,
          port: 22,
          vendor: d.vendor_tag,
          group: d.group ?? "",
          auth: defaultAuth,
          identityKey: "",
          username: null,
          jumpHost: null,
          netboxId: d.netbox_id,
          tags: d.tags,
          ...(d.host === d.name ? { hostFromName: true } : {}),
        })),
        selected: new Set(),
        warnings: preview.warnings,
        netbox: {
          ...state.netbox,
          fetching: false,
          preview,
          changeAccepts: Object.fromEntries(
            preview.changed.map((c) => [c.device_id, Object.fromEntries(c.changes.map((f) => [f.field, true]))]),
          ),
          staleActions: Object.fromEntries(preview.stale.map((s) => [s.device_id, "keep" as StaleAction])),
        },
      };
    }
    case "NETBOX_FETCH_ERR":
      return { ...state, netbox: { ...state.netbox, fetching: false, fetchError: action.message } };
    case "NETBOX_TOGGLE_CHANGE": {
      const device = state.netbox.changeAccepts[action.deviceId] ?? {};
      return {
        ...state,
        netbox: {
          ...state.netbox,
          changeAccepts: {
            ...state.netbox.changeAccepts,
            [action.deviceId]: { ...device, [action.field]: !device[action.field] },
          },
        },
      };
    }
    case "NETBOX_SET_STALE":
      return {
        ...state,
        netbox: { ...state.netbox, staleActions: { ...state.netbox.staleActions, [action.deviceId]: action.action } },
      };
    case "NETBOX_SEED_AUTH": {
      const previous = state.netbox.defaultAuth;
      return {
        ...state,
        rows: state.rows.map((r) => (r.auth === "" || r.auth === previous ? { ...r, auth: action.profileName } : r)),
        netbox: { ...state.netbox, defaultAuth: action.profileName },
      };
    }
  }
}

export const importSources: readonly { value: ImportSource; label: string; hint: string; extensions: string[] }[] = [
  { value: "secure_crt", label: "SecureCRT", hint: "An exported SCRTConfig.xml", extensions: ["xml"] },
  { value: "ssh_config", label: "OpenSSH config", hint: "Your ~/.ssh/config file", extensions: [] },
  { value: "mt_putty", label: "MTPuTTY", hint: "A Server → Export file, or mtputty.xml itself", extensions: ["xml"] },
  {
    value: "moba_xterm",
    label: "MobaXterm",
    hint: "A sessions export, config backup, or MobaXterm.ini",
    extensions: ["mxtsessions", "mobaconf", "ini"],
  },
  { value: "csv", label: "CSV", hint: "host, name, vendor, group, …", extensions: ["csv"] },
];

export const stepLabels: Record<ImportStep, string> = {
  source: "1 · Source",
  credentials: "2 · Credentials",
  preview: "3 · Review & import",
  netbox: "NetBox sync",
};

const ID_PATTERN = /^[A-Za-z0-9_-]+$/;

/** The errors of each included row that has any, by row key; `profiles` are the auth profiles rows may point at. */
export function validateImportRows(
  rows: readonly ImportRow[],
  existingIds: ReadonlySet<string>,
  profiles: readonly { name: string; username: string }[] = [],
): Map<string, string[]> {
  const userless = new Set(profiles.filter((p) => p.username.trim() === "").map((p) => p.name));
  const counts = new Map<string, number>();
  for (const r of rows) if (r.include) counts.set(r.id, (counts.get(r.id) ?? 0) + 1);
  const errors = new Map<string, string[]>();
  for (const r of rows) {
    if (!r.include) continue;
    const list: string[] = [];
    if (r.id === "") list.push("Name is required");
    else if (!ID_PATTERN.test(r.id)) list.push("Name allows letters, digits, _ and - only");
    else if ((counts.get(r.id) ?? 0) > 1) list.push("Duplicate name within this import");
    else if (existingIds.has(r.id)) list.push("A device with this name already exists");
    if (r.host.trim() === "") list.push("Host is required");
    if (!Number.isInteger(r.port) || r.port < 1 || r.port > 65535) list.push("Port must be 1–65535");
    if (r.vendor !== "" && !VENDOR_PATTERN.test(r.vendor)) list.push("Invalid vendor tag");
    if (r.auth === "") list.push("Pick an auth profile");
    else if (userless.has(r.auth)) list.push(`Auth profile "${r.auth}" has no user name`);
    if (list.length > 0) errors.set(r.key, list);
  }
  return errors;
}

export interface Endpoint {
  id: string;
  host: string;
  port: number;
}

// SecureCRT names its jump host as "Session:" and the saved session's folder
// path; the session's own name is the last segment.
const SESSION_REFERENCE = /^Session:(?:.*\/)?([^/]+)$/;

function parseJumpText(text: string): { host: string; port?: number } {
  const session = SESSION_REFERENCE.exec(text);
  if (session) return { host: session[1]! };
  const at = text.indexOf("@");
  const rest = at >= 0 ? text.slice(at + 1) : text;
  const bracketPort = /^\[([^\]]*)\]:(\d+)$/.exec(rest);
  if (bracketPort) return { host: bracketPort[1]!, port: Number(bracketPort[2]) };
  const bracket = /^\[([^\]]*)\]$/.exec(rest);
  if (bracket) return { host: bracket[1]! };
  const plainPort = /^([^:]*):(\d+)$/.exec(rest);
  if (plainPort) return { host: plainPort[1]!, port: Number(plainPort[2]) };
  return { host: rest };
}

/** The id of the one endpoint a jump-host text names, or undefined when none or several fit. */
export function resolveJumpHost(text: string, endpoints: readonly Endpoint[]): string | undefined {
  const trimmed = text.trim();
  const { host, port } = parseJumpText(trimmed);
  const byId = endpoints.find((e) => e.id === trimmed || e.id === host);
  if (byId) return port === undefined || byId.port === port ? byId.id : undefined;
  const byHost = endpoints.filter((e) => e.host === host);
  if (byHost.length !== 1) return undefined;
  return port === undefined || byHost[0]!.port === port ? byHost[0]!.id : undefined;
}

/** The devices of the new links whose jump chain is a loop or longer than `limit` hops. */
export function findJumpLoops(
  newLinks: ReadonlyMap<string, string>,
  existingLinks: ReadonlyMap<string, string>,
  limit = 4,
): Set<string> {
  const marked = new Set<string>();
  for (const start of newLinks.keys()) {
    const seen = new Set([start]);
    let current = start;
    for (let hops = 1; ; hops++) {
      const next = newLinks.get(current) ?? existingLinks.get(current);
      if (next === undefined) break;
      if (hops > limit || seen.has(next)) {
        marked.add(start);
        break;
      }
      seen.add(next);
      current = next;
    }
  }
  return marked;
}

/** The devices a commit sends, in row order, and how many jump-host texts stayed unmatched. */
export function planImport(
  rows: readonly ImportRow[],
  errors: ReadonlyMap<string, string[]>,
  devices: readonly Pick<Device, "id" | "host" | "port" | "jump_via">[],
): { devices: DeviceInput[]; unmatched: number } {
  const chosen = rows.filter((r) => r.include && !errors.has(r.key));
  const endpoints: Endpoint[] = [
    ...chosen.map((r) => ({ id: r.id, host: r.host.trim(), port: r.port })),
    ...devices.map((d) => ({ id: d.id, host: d.host, port: d.port })),
  ];
  let unmatched = 0;
  const links = new Map<string, string>();
  for (const r of chosen) {
    const text = (r.jumpHost ?? "").trim();
    if (text === "") continue;
    const resolved = resolveJumpHost(text, endpoints);
    if (resolved === undefined || resolved === r.id) unmatched += 1;
    else links.set(r.id, resolved);
  }
  const existing = new Map<string, string>();
  for (const d of devices) if (d.jump_via) existing.set(d.id, d.jump_via);
  for (const id of findJumpLoops(links, existing)) {
    links.delete(id);
    unmatched += 1;
  }
  return {
    unmatched,
    devices: chosen.map((r) => {
      const group = r.group.trim();
      return {
        id: r.id,
        host: r.host.trim(),
        port: r.port,
        vendor: r.vendor,
        group: group === "" ? null : group,
        color: null,
        tags: [],
        auth: r.auth,
        syntax_highlighting: null,
        quick_copy_paste: null,
        jump_via: links.get(r.id) ?? null,
      };
    }),
  };
}

export function unmatchedJumpText(u: number): string {
  return u === 1
    ? "1 jump-host reference couldn't be matched unambiguously to an imported or existing device and was left unset"
    : `${u} jump-host references couldn't be matched unambiguously to an imported or existing device and were left unset`;
}

/** The distinct non-empty groups of the devices, in order. */
export function importedGroups(devices: readonly Pick<DeviceInput, "group">[]): string[] {
  return [...new Set(devices.map((d) => d.group ?? "").filter((g) => g !== ""))];
}

/** The explicit groups together with every device's group, without repeats, sorted. */
export function pickerGroups(groups: readonly string[], devices: readonly Pick<Device, "group">[]): string[] {
  const all = new Set(groups);
  for (const d of devices) if (d.group) all.add(d.group);
  return [...all].sort();
}

/** A profile name derived from a login that none of `taken` holds. */
export function profileNameFromLogin(login: string, taken: ReadonlySet<string>): string {
  const base =
    login
      .toLowerCase()
      .replace(/[^a-z0-9_-]+/g, "-")
      .replace(/-+/g, "-")
      .replace(/^-+|-+$/g, "") || "key";
  let name = base;
  for (let n = 2; taken.has(name); n++) name = `${base}-${n}`;
  return name;
}

export type KeyVerdict = "unencrypted" | "encrypted" | "unparseable" | "unreadable";

/** The login the parser shows for connections that name no user. */
export const NO_USER_LOGIN = "(default user)";

/** Whether the identity's connections name their user; those that don't need one typed in. */
export const namesUser = (identity: Pick<KeyProbe, "login">) => identity.login !== NO_USER_LOGIN;

/** The user name a profile made for the identity logs in with: its own, else the one typed for it. */
export const userNameFor = (identity: Pick<KeyProbe, "login">, typed: string | undefined) =>
  namesUser(identity) ? identity.login : (typed ?? "").trim();

/** The choices that the profile list fills in: each identity without one gets the first profile of its login. */
export function reuseChoices(
  identities: readonly KeyProbe[],
  profiles: readonly { name: string; username: string }[],
  choices: Readonly<Record<string, string>>,
): Record<string, string> {
  const found: Record<string, string> = {};
  for (const i of identities) {
    if (choices[i.key] || !namesUser(i)) continue;
    const p = profiles.find((p) => p.username === i.login);
    if (p) found[i.key] = p.name;
  }
  return found;
}

/** Whether an identity can become a profile with one click. */
export function readyForCreation(
  identity: KeyProbe,
  choice: string | undefined,
  verdict: KeyVerdict | undefined,
  passphrase: string,
  userName?: string,
): boolean {
  if (choice) return false;
  if (userNameFor(identity, userName) === "") return false;
  if (identity.suggested_backend === "ssh_agent") return true;
  if (identity.suggested_backend !== "ssh_key" || !identity.key_path) return false;
  return verdict === "unencrypted" || (verdict === "encrypted" && passphrase.trim() !== "");
}

/** Whether an identity's encrypted key still waits for its passphrase. */
export function needsPassphrase(
  identity: KeyProbe,
  choice: string | undefined,
  verdict: KeyVerdict | undefined,
  passphrase: string,
): boolean {
  return (
    !choice &&
    identity.suggested_backend === "ssh_key" &&
    !!identity.key_path &&
    verdict === "encrypted" &&
    passphrase.trim() === ""
  );
}

export interface ProfileToCreate {
  identityKey: string;
  login: string;
  name: string;
  profile: AuthProfile;
  /** Trimmed; enrolled after the profile is added. */
  passphrase?: string;
  /** The same profile as one made for an earlier identity of the batch, which this one takes too. */
  shared?: true;
}

/** The profiles the batch button creates, in identity order, with their free names. */
export function profilesToCreate(
  ready: readonly KeyProbe[],
  verdicts: ReadonlyMap<string, KeyVerdict>,
  passphrases: Readonly<Record<string, string>>,
  existingNames: readonly string[],
  userNames: Readonly<Record<string, string>> = {},
): ProfileToCreate[] {
  const taken = new Set(existingNames);
  // Identities that come to the same login and secret (a user typed for hosts
  // without one, say) share one profile.
  const made = new Map<string, string>();
  return ready.map((i): ProfileToCreate => {
    const username = userNameFor(i, userNames[i.key]);
    const typed = (passphrases[i.key] ?? "").trim();
    const encrypted = i.key_path ? verdicts.get(i.key_path) === "encrypted" : false;
    const same = encrypted ? null : JSON.stringify([username, i.suggested_backend, i.key_path ?? ""]);
    const earlier = same === null ? undefined : made.get(same);
    const name = earlier ?? profileNameFromLogin(username, taken);
    taken.add(name);
    if (same !== null) made.set(same, name);
    const profile =
      i.suggested_backend === "ssh_agent"
        ? { username, secret: { backend: "ssh_agent" as const, public_key_fingerprint: null } }
        : {
            username,
            secret: {
              backend: "ssh_key" as const,
              path: i.key_path ?? "",
              passphrase: encrypted ? { backend: "keyring" as const, key: `velmora/${name}-passphrase` } : null,
            },
          };
    return {
      identityKey: i.key,
      login: i.login,
      name,
      profile,
      ...(typed !== "" ? { passphrase: typed } : {}),
      ...(earlier !== undefined ? { shared: true as const } : {}),
    };
  });
}

/**
 * The new devices an apply leaves out: the chosen rows that do not validate,
 * grouped by their first reason, in row order; empty when none is left out.
 */
export function leftOutRows(rows: readonly ImportRow[], errors: ReadonlyMap<string, string[]>): string {
  const byReason = new Map<string, string[]>();
  let count = 0;
  for (const r of rows) {
    const reason = r.include ? errors.get(r.key)?.[0] : undefined;
    if (reason === undefined) continue;
    count += 1;
    byReason.set(reason, [...(byReason.get(reason) ?? []), r.id || r.host]);
  }
  if (count === 0) return "";
  const why = [...byReason].map(([reason, ids]) => `${ids.join(", ")}: ${reason}`).join("; ");
  return `Not applied: ${count} new ${count === 1 ? "device" : "devices"} (${why})`;
}

/** The new-device rows of a NetBox preview and the user's decisions as one apply payload. */
export function buildNetBoxPayload(
  rows: readonly ImportRow[],
  errors: ReadonlyMap<string, string[]>,
  preview: NetBoxSyncPreview | null,
  changeAccepts: Readonly<Record<string, Readonly<Record<string, boolean>>>>,
  staleActions: Readonly<Record<string, StaleAction>>,
  devices: readonly Device[],
): Required<NetBoxApplyPayload> {
  const adds: DeviceInput[] = rows
    .filter((r) => r.include && !errors.has(r.key))
    .map((r) => {
      const group = r.group.trim();
      return {
        id: r.id,
        host: r.host.trim(),
        port: r.port,
        vendor: r.vendor,
        group: group === "" ? null : group,
        color: null,
        tags: r.tags ?? [],
        auth: r.auth,
        syntax_highlighting: null,
        quick_copy_paste: null,
        netbox_id: r.netboxId ?? null,
      };
    });
  const byId = new Map(devices.map((d) => [d.id, d]));
  const updates: NetBoxUpdateDecision[] = [];
  const deletes: string[] = [];
  for (const c of preview?.changed ?? []) {
    const device = byId.get(c.device_id);
    const accepted = c.changes.filter((f) => changeAccepts[c.device_id]?.[f.field]);
    if (!device || accepted.length === 0) continue;
    const input = deviceToInput(device);
    for (const f of accepted) {
      if (f.field === "host") input.host = f.incoming;
      else if (f.field === "vendor") input.vendor = f.incoming;
      else if (f.field === "group") input.group = f.incoming === "" ? null : f.incoming;
    }
    updates.push({ id: c.device_id, input });
  }
  for (const s of preview?.stale ?? []) {
    const action = staleActions[s.device_id] ?? "keep";
    if (action === "delete") deletes.push(s.device_id);
    else if (action === "unlink") {
      const device = byId.get(s.device_id);
      if (device) updates.push({ id: s.device_id, input: { ...deviceToInput(device), netbox_id: null } });
    }
  }
  return { adds, updates, deletes };
}

export function countNetBoxChanges(payload: Required<NetBoxApplyPayload>): number {
  return payload.adds.length + payload.updates.length + payload.deletes.length;
}

/**
 * The preview's warnings that say the device list was cut short: the backend
 * then names no device stale, as a device missing from the list may still be
 * in NetBox.
 */
export function staleWithheldReasons(preview: Pick<NetBoxSyncPreview, "warnings">): string[] {
  return preview.warnings.filter(
    (w) => w.startsWith("stopped after") || w.startsWith("NetBox reports ") || w.includes("not a NetBox device list"),
  );
}
