// The device form: its values, the rules it checks before the backend does,
// and the conversions between form, record and command input.
import { z } from "zod";
import { deviceVendorValues, type Device, type DeviceInput } from "../api";

export const VENDOR_PATTERN = /^[a-z0-9_]+$/;

// Labels of the vendors a device is given by name; the values are the
// backend's (a vendor it adds fails the type check here until it has a label).
const vendorLabels: Record<(typeof deviceVendorValues)[number], string> = {
  junos: "Juniper Junos",
  cisco_ios: "Cisco IOS",
  cisco_ios_xe: "Cisco IOS-XE",
  cisco_ios_xr: "Cisco IOS-XR",
  nxos: "Cisco NX-OS",
  arista_eos: "Arista EOS",
  pan_os: "Palo Alto PAN-OS",
  unifi: "Ubiquiti UniFi",
  linux: "Linux / Unix server (read-only diagnostics)",
  unknown: "Other / unknown",
};

export const deviceVendors = deviceVendorValues.map((value) => ({ value, label: vendorLabels[value] }));

export const deviceFormSchema = z.object({
  id: z
    .string()
    .min(1, "ID is required")
    .regex(/^[A-Za-z0-9_-]+$/, "letters, digits, underscore, hyphen only"),
  host: z.string().min(1, "Host is required"),
  port: z.number({ error: "1-65535" }).int("1-65535").min(1, "1-65535").max(65535, "1-65535"),
  vendor: z.string().min(1, "Vendor is required").regex(VENDOR_PATTERN, "lowercase letters, digits, underscores only"),
  group: z.string(),
  color: z.string(),
  tags: z.array(z.string()),
  auth: z.string().min(1, "Auth profile is required"),
  syntax_highlighting: z.boolean(),
  quick_copy_paste: z.boolean(),
  font_family: z.string(),
  font_size: z
    .number({ error: "8–32, or 0 for the global default" })
    .int("8–32, or 0 for the global default")
    .refine((n) => n === 0 || (n >= 8 && n <= 32), "8–32, or 0 for the global default"),
  bold_color: z.boolean(),
  jump_via: z.string(),
  forward_agent: z.boolean(),
});

export type DeviceForm = z.infer<typeof deviceFormSchema>;

export function newDeviceDefaults(group?: string | null): DeviceForm {
  return {
    id: "",
    host: "",
    port: 22,
    vendor: "junos",
    group: group ?? "",
    color: "",
    tags: [],
    auth: "",
    syntax_highlighting: false,
    quick_copy_paste: false,
    font_family: "",
    font_size: 0,
    bold_color: false,
    jump_via: "",
    forward_agent: false,
  };
}

export function deviceToForm(d: Device): DeviceForm {
  return {
    id: d.id,
    host: d.host,
    port: d.port,
    vendor: d.vendor || "unknown",
    group: d.group ?? "",
    color: d.color ?? "",
    tags: [...d.tags],
    auth: d.auth,
    syntax_highlighting: d.syntax_highlighting === true,
    quick_copy_paste: d.quick_copy_paste === true,
    font_family: d.font_family ?? "",
    font_size: d.font_size ?? 0,
    bold_color: d.bold_color === true,
    jump_via: d.jump_via ?? "",
    forward_agent: d.forward_agent === true,
  };
}

const onOrNull = (b: boolean) => (b ? true : null);

/** The command input of a form; `kept` carries the keys the form does not show. */
export function formToInput(f: DeviceForm, kept?: Pick<Device, "allow_weak_crypto" | "netbox_id">): DeviceInput {
  const group = f.group.trim();
  return {
    id: f.id,
    host: f.host,
    port: f.port,
    vendor: f.vendor,
    group: group === "" ? null : group,
    color: f.color === "" ? null : f.color,
    tags: f.tags,
    auth: f.auth,
    syntax_highlighting: onOrNull(f.syntax_highlighting),
    quick_copy_paste: onOrNull(f.quick_copy_paste),
    font_family: f.font_family.trim() === "" ? null : f.font_family,
    font_size: f.font_size > 0 ? f.font_size : null,
    bold_color: onOrNull(f.bold_color),
    ...(kept ? { allow_weak_crypto: kept.allow_weak_crypto, netbox_id: kept.netbox_id } : {}),
    jump_via: f.jump_via === "" ? null : f.jump_via,
    forward_agent: onOrNull(f.forward_agent),
  };
}

/** Every key of the record, unchanged, so that a partial change drops none. */
export function deviceToInput(d: Device): DeviceInput {
  return {
    id: d.id,
    host: d.host,
    port: d.port,
    vendor: d.vendor,
    group: d.group,
    color: d.color,
    tags: [...d.tags],
    auth: d.auth,
    syntax_highlighting: d.syntax_highlighting,
    quick_copy_paste: d.quick_copy_paste,
    font_family: d.font_family,
    font_size: d.font_size,
    bold_color: d.bold_color,
    allow_weak_crypto: d.allow_weak_crypto,
    netbox_id: d.netbox_id,
    jump_via: d.jump_via,
    forward_agent: d.forward_agent,
  };
}

/** The field order in which the edit dialog looks for the first error, with each field's section. */
export const FIELD_SECTIONS: readonly [keyof DeviceForm, EditSection][] = [
  ["id", "connection"],
  ["host", "connection"],
  ["port", "connection"],
  ["vendor", "connection"],
  ["auth", "connection"],
  ["group", "organization"],
  ["tags", "organization"],
  ["color", "appearance"],
  ["bold_color", "appearance"],
  ["font_family", "appearance"],
  ["font_size", "appearance"],
  ["syntax_highlighting", "terminal"],
  ["quick_copy_paste", "terminal"],
  ["jump_via", "connection"],
  ["forward_agent", "connection"],
];

export type EditSection = "connection" | "organization" | "appearance" | "terminal";

export function firstErrorSection(failing: ReadonlySet<string>): EditSection | undefined {
  return FIELD_SECTIONS.find(([field]) => failing.has(field))?.[1];
}

// ---- Colours ----------------------------------------------------------------

export const paletteColors = [
  { value: "red", label: "Red" },
  { value: "amber", label: "Amber" },
  { value: "green", label: "Green" },
  { value: "blue", label: "Blue" },
  { value: "purple", label: "Purple" },
  { value: "cyan", label: "Cyan" },
  { value: "slate", label: "Slate" },
] as const;

const CUSTOM_COLOR = /^#[0-9a-f]{6}$/i;

export const isCustomColor = (value: string) => CUSTOM_COLOR.test(value);

export function resolveDeviceColor(value: string | null | undefined): string | undefined {
  if (!value) return undefined;
  if (paletteColors.some((c) => c.value === value)) return `hsl(var(--device-${value}))`;
  return isCustomColor(value) ? value.toLowerCase() : undefined;
}

export function isLightColor(hex: string): boolean {
  const n = Number.parseInt(hex.slice(1), 16);
  return 0.299 * ((n >> 16) & 255) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255) > 160;
}

// ---- Jump hosts and groups ----------------------------------------------------

const MAX_CHAIN = 8;

/** The device and the jump hosts it goes through, nearest first. */
export function jumpChain(id: string, devices: readonly Pick<Device, "id" | "jump_via">[]): string[] {
  const byId = new Map(devices.map((d) => [d.id, d]));
  const chain: string[] = [];
  let current: string | null = id;
  while (current !== null && !chain.includes(current) && chain.length < MAX_CHAIN) {
    chain.push(current);
    current = byId.get(current)?.jump_via ?? null;
  }
  return chain;
}

/** The devices that may be the jump host of all `editing`: none of them, and none whose chain reaches one. */
export function jumpHostOptions<D extends Pick<Device, "id" | "jump_via">>(
  devices: readonly D[],
  editing: readonly string[],
): D[] {
  const edited = new Set(editing);
  return devices.filter((d) => !jumpChain(d.id, devices).some((id) => edited.has(id)));
}

/** Every group path that a device uses, with every prefix, sorted and without repeats. */
export function existingGroups(devices: readonly Pick<Device, "group">[]): string[] {
  const found = new Set<string>();
  for (const d of devices) {
    const segments = (d.group ?? "").split("/").filter((s) => s !== "");
    for (let i = 1; i <= segments.length; i++) found.add(segments.slice(0, i).join("/"));
  }
  return [...found].sort((a, b) => a.localeCompare(b));
}

/** The texts of a group path that the group dialogs refuse, or undefined. */
export function groupPathError(path: string): string | undefined {
  if (path === "") return "Group path is required";
  if (path.startsWith("/") || path.endsWith("/")) return "Don't include leading or trailing slashes";
  if (path.split("/").some((s) => s.trim() === "")) return "Group names can't be empty (no '//' or blank segments)";
  return undefined;
}

/** The export's default file name for a moment, e.g. velmora-sessions-2025-01-31T09-15-00.csv. */
export function exportFileName(now: Date): string {
  return `velmora-sessions-${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.csv`;
}
