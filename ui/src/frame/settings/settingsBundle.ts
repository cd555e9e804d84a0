// Moving preferences and connections between machines.
import {
  bundleDeviceKeys,
  commandClient,
  queryClient,
  refreshInventory,
  type Device,
  type DeviceInput,
} from "../../api";
import { chooseOpenPath, chooseSavePath } from "../../stores/fileChooser";
import { readRawPreferences, writeRawPreferences } from "../../stores/preferences";

const FILTERS = [{ name: "Velmora settings bundle", extensions: ["json"] }];

export function bundleFileName(now: Date): string {
  return `velmora-settings-${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.json`;
}

export function bundleDevices(devices: readonly Device[]): Record<string, unknown>[] {
  return devices.map((d) => Object.fromEntries(bundleDeviceKeys.map((k) => [k, d[k]])));
}

/** A bundle device with only the keys a bundle carries: agent forwarding and
 * weak algorithms are the user's choice on each machine. */
function reduceBundleDevice(d: unknown): DeviceInput {
  if (typeof d !== "object" || d === null || Array.isArray(d)) return d as DeviceInput;
  const record = d as Record<string, unknown>;
  return Object.fromEntries(
    bundleDeviceKeys.filter((k) => k in record).map((k) => [k, record[k]]),
  ) as unknown as DeviceInput;
}

/** The auth profiles the devices name that the inventory does not have. */
export function missingAuthProfiles(devices: readonly DeviceInput[], existing: readonly string[]): string[] {
  const have = new Set(existing);
  const missing: string[] = [];
  for (const d of devices) {
    if (typeof d.auth === "string" && !have.has(d.auth)) {
      have.add(d.auth);
      missing.push(d.auth);
    }
  }
  return missing;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The success message, or null when the user cancelled. */
export async function exportSettingsBundle(now = new Date()): Promise<string | null> {
  const destination = await chooseSavePath({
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
  return chooseOpenPath({ title: "Import Velmora settings", filters: FILTERS, directory: false });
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
  return Array.isArray(parsed) ? parsed.map(reduceBundleDevice) : [];
}

export async function applySettingsBundle(path: string): Promise<string> {
  const bundle = await commandClient.importSettingsBundle(path);
  const devices = parseBundleDevices(bundle.devices);
  // Auth profiles never travel in a bundle: each one the devices name gets
  // an empty profile that asks at connect time, for the user to complete.
  let created: string[] = [];
  if (devices.length > 0) {
    const existing = (await commandClient.listAuthProfiles()).map((p) => p.name);
    created = missingAuthProfiles(devices, existing);
    for (const name of created) {
      await commandClient.addAuthProfile(name, { username: "", secret: { backend: "prompt" } });
    }
  }
  const added = devices.length > 0 ? (await commandClient.importConnections(devices)).added : 0;
  // The sidebar shows the imported devices and profiles without a manual refresh.
  if (devices.length > 0) refreshInventory(queryClient);
  const prefsWritten = bundle.preferences !== null && writeRawPreferences(bundle.preferences);
  const profiles = created.length > 0 ? `; set the user of the new auth profiles: ${created.join(", ")}` : "";
  return `${plural(added, "connection")} imported${prefsWritten ? "; restart Velmora to apply preferences" : ""}${profiles}`;
}
