// The bulk editor's rows: which changes they make and when Apply is allowed.
import type { Device, DeviceInput } from "../api";
import { deviceToInput, VENDOR_PATTERN } from "./deviceForm";

export type Mode = "leave" | "set" | "clear" | "on" | "off";

export interface BulkState {
  vendor: { mode: Mode; value: string };
  auth: { mode: Mode; value: string };
  jump: { mode: Mode; value: string };
  color: { mode: Mode; value: string };
  bold: Mode;
  syntax: Mode;
  quick: Mode;
  fontFamily: { mode: Mode; value: string };
  fontSize: { mode: Mode; value: number };
}

export const initialBulkState = (): BulkState => ({
  vendor: { mode: "leave", value: "" },
  auth: { mode: "leave", value: "" },
  jump: { mode: "leave", value: "" },
  color: { mode: "leave", value: "" },
  bold: "leave",
  syntax: "leave",
  quick: "leave",
  fontFamily: { mode: "leave", value: "" },
  fontSize: { mode: "leave", value: 8 },
});

/** The rows whose value keeps Apply disabled. */
export function bulkInvalid(s: BulkState): Set<"vendor" | "auth" | "jump" | "fontFamily" | "fontSize"> {
  const bad = new Set<"vendor" | "auth" | "jump" | "fontFamily" | "fontSize">();
  if (s.vendor.mode === "set" && !VENDOR_PATTERN.test(s.vendor.value.trim().toLowerCase())) bad.add("vendor");
  if (s.auth.mode === "set" && s.auth.value === "") bad.add("auth");
  if (s.jump.mode === "set" && s.jump.value === "") bad.add("jump");
  if (s.fontFamily.mode === "set" && s.fontFamily.value.trim() === "") bad.add("fontFamily");
  const n = s.fontSize.value;
  if (s.fontSize.mode === "set" && !(Number.isInteger(n) && n >= 8 && n <= 32)) bad.add("fontSize");
  return bad;
}

export function bulkUntouched(s: BulkState): boolean {
  return [
    s.vendor.mode,
    s.auth.mode,
    s.jump.mode,
    s.color.mode,
    s.bold,
    s.syntax,
    s.quick,
    s.fontFamily.mode,
    s.fontSize.mode,
  ].every((m) => m === "leave");
}

const onOff = (m: Mode) => (m === "on" ? { v: true as const } : m === "off" ? { v: null } : undefined);

/** The keys the rows change. */
export function bulkChanges(s: BulkState): Partial<DeviceInput> {
  const c: Partial<DeviceInput> = {};
  if (s.vendor.mode === "set") c.vendor = s.vendor.value.trim().toLowerCase();
  if (s.auth.mode === "set") c.auth = s.auth.value;
  if (s.color.mode === "set") c.color = s.color.value === "" ? null : s.color.value;
  const bold = onOff(s.bold);
  if (bold) c.bold_color = bold.v;
  const syntax = onOff(s.syntax);
  if (syntax) c.syntax_highlighting = syntax.v;
  const quick = onOff(s.quick);
  if (quick) c.quick_copy_paste = quick.v;
  if (s.fontFamily.mode === "set") c.font_family = s.fontFamily.value.trim();
  if (s.fontFamily.mode === "clear") c.font_family = null;
  if (s.fontSize.mode === "set") c.font_size = s.fontSize.value;
  if (s.fontSize.mode === "clear") c.font_size = null;
  if (s.jump.mode === "set") c.jump_via = s.jump.value;
  if (s.jump.mode === "clear") c.jump_via = null;
  return c;
}

/** One complete update per device, from the freshest record the cache has. */
export function bulkUpdates(devices: readonly Device[], cached: readonly Device[] | undefined, s: BulkState) {
  const changes = bulkChanges(s);
  return devices.map((d) => {
    const record = cached?.find((c) => c.id === d.id) ?? d;
    return { id: record.id, input: { ...deviceToInput(record), ...changes } };
  });
}
