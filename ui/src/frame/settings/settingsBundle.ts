// Moving preferences and connections between machines.
import { commandClient, frameworkClient, type Device, type DeviceInput } from "../../api";
import { readRawPreferences, writeRawPreferences } from "../../stores/preferences";

const FILTERS = [{ name: "Velmora settings bundle", extensions: ["json"] }];

const BUNDLE_DEVICE_KEYS = [
  "id", "host", "port", "vendor", "group", "color", "tags", "auth", "syntax_highlighting", "quick_copy_paste",
  "netbox_id", "jump_via",
] as const;

export function bundleFileName(now: Date): string {
  return `velmora-settings-${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.json`;
}

export function bundleDevices(devices: readonly Device[]): Record<string, unknown>[] {
  return devices.map((d) => Object.fromEntries(BUNDLE_DEVICE_KEYS.map((k) => [k, d[k]])));
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The success message, or null when the user cancelled. */
export async function exportSettingsBundle(now = new Date()): Promise<string | null> {
  const destination = await frameworkClient.saveDialog({
    title: "Export Velmora settings",
    defaultPath: bundleFileName(now),
    filters: FILTERS,
  });
  if (destination === null) return null;
  const devices = bundleDevices(await commandClient.listDevices());
  await commandClient.exportSettingsBundle(destination, readRawPreferences(), JSON.stringify(devices));
  return `${plural(devices.length, "connection")} + preferences written to ${destination}`;
}

export async function pickSettingsBundle(): Promise<string | null> {
  return frameworkClient.openDialog({ title: "Import Velmora settings", filters: FILTERS, directory: false });
}

/** The bundle's device list: a JSON list, or none for any other JSON value. */
export function parseBundleDevices(text: string | null): DeviceInput[] {
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error("the bundle's connections are not readable JSON");
  }
  return Array.isArray(parsed) ? (parsed as DeviceInput[]) : [];
}

export async function applySettingsBundle(path: string): Promise<string> {
  const bundle = await commandClient.importSettingsBundle(path);
  const devices = parseBundleDevices(bundle.devices);
  const added = devices.length > 0 ? (await commandClient.importConnections(devices)).added : 0;
  const prefsWritten = bundle.preferences !== null && writeRawPreferences(bundle.preferences);
  return `${plural(added, "connection")} imported${prefsWritten ? "; restart Velmora to apply preferences" : ""}`;
}
