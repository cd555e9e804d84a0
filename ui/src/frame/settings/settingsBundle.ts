// Moving preferences and connections between machines.
import {
  bundleDeviceKeys,
  chooseOpenPath,
  chooseSavePath,
  commandClient,
  type Device,
  type DeviceInput,
  type ImportResult,
  queryClient,
  refreshInventory,
} from "../../api";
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

/** A device of the bundle whose id the inventory already uses. */
export interface BundleCollision {
  id: string;
  /** The bundle's host for it. */
  host: string;
  /** The host of the device the inventory has. */
  existingHost: string;
}

export type ExistingChoice = "skip" | "replace";

/** What the user chose for each colliding id, or null when they cancelled the import. */
export type ChooseExisting = (collisions: BundleCollision[]) => Promise<Record<string, ExistingChoice> | null>;

/** The bundle's devices whose ids the inventory has, once each, in bundle order. */
export function bundleCollisions(
  devices: readonly DeviceInput[],
  existing: readonly Pick<Device, "id" | "host">[],
): BundleCollision[] {
  const hosts = new Map(existing.map((d) => [d.id, d.host]));
  const seen = new Set<string>();
  const found: BundleCollision[] = [];
  for (const d of devices) {
    if (typeof d.id !== "string" || seen.has(d.id)) continue;
    const existingHost = hosts.get(d.id);
    if (existingHost === undefined) continue;
    seen.add(d.id);
    found.push({ id: d.id, host: typeof d.host === "string" ? d.host : "", existingHost });
  }
  return found;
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

/** What the import did, as the message reports it. */
export function importReport(result: ImportResult, prefsWritten: boolean): string {
  const parts = [`${plural(result.added, "connection")} imported`];
  if (result.replaced.length > 0) parts.push(`replaced: ${result.replaced.join(", ")}`);
  if (result.skipped.length > 0) parts.push(`skipped: ${result.skipped.join(", ")}`);
  if (prefsWritten) parts.push("restart Velmora to apply preferences");
  if (result.created_profiles.length > 0) {
    parts.push(`set the user of the new auth profiles: ${result.created_profiles.join(", ")}`);
  }
  return parts.join("; ");
}

const NOTHING_IMPORTED: ImportResult = { added: 0, replaced: [], skipped: [], created_profiles: [] };

/** The success message, or null when the user cancelled. */
export async function applySettingsBundle(path: string, chooseExisting: ChooseExisting): Promise<string | null> {
  const bundle = await commandClient.importSettingsBundle(path);
  const devices = parseBundleDevices(bundle.devices);
  let result = NOTHING_IMPORTED;
  if (devices.length > 0) {
    const collisions = bundleCollisions(devices, await commandClient.listDevices());
    const chosen = collisions.length > 0 ? await chooseExisting(collisions) : {};
    if (chosen === null) return null;
    const ids = (choice: ExistingChoice) => collisions.map((c) => c.id).filter((id) => chosen[id] === choice);
    // Auth profiles never travel in a bundle: the backend creates each one
    // the written devices name as an empty profile that asks at connect
    // time, in the same edit as the devices, so a refused import leaves none.
    result = await commandClient.importConnections(devices, ids("replace"), ids("skip"), true);
    // The sidebar shows the imported devices and profiles without a manual refresh.
    refreshInventory(queryClient);
  }
  const prefsWritten = bundle.preferences !== null && writeRawPreferences(bundle.preferences);
  return importReport(result, prefsWritten);
}
