// The inventory tree: groups and devices built from the device list, the
// rows it shows, the search filter, the selection rules and the drop rule.
import type { AuthProfileSummary, Device } from "../api";

export interface GroupNode {
  kind: "group";
  name: string;
  path: string;
  children: TreeNode[];
}

export interface DeviceNode {
  kind: "device";
  device: Device;
}

export type TreeNode = GroupNode | DeviceNode;

const collator = new Intl.Collator();

// Groups by path, so that placing a device never scans a level's devices;
// `raw` keeps each path as written, so that most devices skip the splitting.
interface GroupIndex {
  byPath: Map<string, GroupNode>;
  raw: Map<string, GroupNode>;
}

function findOrCreate(index: GroupIndex, root: GroupNode, path: string): GroupNode {
  const known = index.raw.get(path);
  if (known) return known;
  const node = findOrCreatePath(index.byPath, root, path);
  index.raw.set(path, node);
  return node;
}

function findOrCreatePath(index: Map<string, GroupNode>, root: GroupNode, path: string): GroupNode {
  const segments = path.split("/").filter((s) => s !== "");
  let node = root;
  segments.forEach((segment, i) => {
    const childPath = segments.slice(0, i + 1).join("/");
    let child = index.get(childPath);
    if (!child) {
      child = { kind: "group", name: segment, path: childPath, children: [] };
      node.children.push(child);
      index.set(childPath, child);
    }
    node = child;
  });
  return node;
}

function sortLevel(node: GroupNode): void {
  node.children.sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === "group" ? -1 : 1;
    if (a.kind === "group" && b.kind === "group") return collator.compare(a.name, b.name);
    return collator.compare((a as DeviceNode).device.id, (b as DeviceNode).device.id);
  });
  for (const c of node.children) if (c.kind === "group") sortLevel(c);
}

/** The root group (empty name and path) with every level sorted. */
export function buildDeviceTree(devices: readonly Device[], groups: readonly string[]): GroupNode {
  const root: GroupNode = { kind: "group", name: "", path: "", children: [] };
  const index: GroupIndex = { byPath: new Map(), raw: new Map() };
  for (const device of devices) {
    const group = device.group ?? "";
    const parent = group.trim() === "" ? root : findOrCreate(index, root, group);
    parent.children.push({ kind: "device", device });
  }
  for (const path of groups) if (path.trim() !== "") findOrCreate(index, root, path);
  sortLevel(root);
  return root;
}

/** One line of the tree as drawn, in order. */
export type TreeRow =
  | { kind: "group"; node: GroupNode; depth: number; collapsed: boolean }
  | { kind: "device"; device: Device; depth: number };

/** The rows of the tree, skipping what collapsed groups hold. */
export function treeRows(root: GroupNode, collapsed: Readonly<Record<string, boolean>>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (node: GroupNode, depth: number) => {
    for (const child of node.children) {
      if (child.kind === "device") {
        rows.push({ kind: "device", device: child.device, depth });
      } else {
        const isCollapsed = collapsed[child.path] === true;
        rows.push({ kind: "group", node: child, depth, collapsed: isCollapsed });
        if (!isCollapsed) walk(child, depth + 1);
      }
    }
  };
  walk(root, 0);
  return rows;
}

export function visibleDevices(rows: readonly TreeRow[]): Device[] {
  return rows.flatMap((r) => (r.kind === "device" ? [r.device] : []));
}

/** Every device below a group, collapsed or not. */
export function subtreeDevices(node: GroupNode): Device[] {
  return node.children.flatMap((c) => (c.kind === "device" ? [c.device] : subtreeDevices(c)));
}

// The lower-case texts a search looks in, per device record: a keystroke
// then lowers no text again. NUL never occurs in a search, so no match spans two texts.
const searchTexts = new WeakMap<Device, string>();

function searchText(d: Device): string {
  let text = searchTexts.get(d);
  if (text === undefined) {
    text = `${d.id}\0${d.host}\0${d.group ?? ""}`.toLowerCase();
    searchTexts.set(d, text);
  }
  return text;
}

const searchQuery = (search: string) => search.trim().toLowerCase();

/** The devices whose id, host or group contains the trimmed search text, any letter case. */
export function filterDevices(devices: readonly Device[], search: string): readonly Device[] {
  const q = searchQuery(search);
  if (q === "") return devices;
  return devices.filter((d) => searchText(d).includes(q));
}

/**
 * The tree cut down to the devices `filterDevices` keeps and the groups that
 * hold them, in the tree's order: one pass, no sorting again.
 */
export function filterTree(root: GroupNode, search: string): GroupNode {
  const q = searchQuery(search);
  if (q === "") return root;
  const prune = (node: GroupNode): GroupNode => {
    const children: TreeNode[] = [];
    for (const child of node.children) {
      if (child.kind === "device") {
        if (searchText(child.device).includes(q)) children.push(child);
      } else {
        const kept = prune(child);
        if (kept.children.length > 0) children.push(kept);
      }
    }
    return { ...node, children };
  };
  return prune(root);
}

export function hostLabel(device: Pick<Device, "host" | "port">): string {
  return device.port === 22 ? device.host : `${device.host}:${device.port}`;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

export const emptySelection: Selection = { ids: new Set(), anchor: null };

/** The selection after a click on a device row. */
export function clickSelection(
  sel: Selection,
  id: string,
  visible: readonly string[],
  keys: { shift: boolean; toggle: boolean },
): Selection {
  if (keys.shift && sel.anchor !== null) {
    const from = visible.indexOf(sel.anchor);
    const to = visible.indexOf(id);
    if (from >= 0 && to >= 0) {
      const [lo, hi] = from < to ? [from, to] : [to, from];
      return { ids: new Set(visible.slice(lo, hi + 1)), anchor: sel.anchor };
    }
  }
  if (keys.toggle) {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  return { ids: new Set([id]), anchor: id };
}

/** The selected devices that are on screen, in screen order. */
export function effectiveSelection(sel: Selection, visible: readonly Device[]): Device[] {
  return visible.filter((d) => sel.ids.has(d.id));
}

/** The group a drop moves the device to, or undefined when the drop changes nothing. */
export function dropGroup(current: string | null, target: string): string | null | undefined {
  if ((current ?? "") === target) return undefined;
  return target === "" ? null : target;
}

/** The names of the profiles that ask the user at each connect. */
export function promptProfiles(profiles: readonly AuthProfileSummary[]): Set<string> {
  return new Set(profiles.filter((p) => p.backend === "prompt").map((p) => p.name));
}

/** Open SSH and console tabs per device id. */
export function connectionCounts(
  sessions: readonly { deviceId: string; ended: boolean; kind: string; terminal?: string }[],
): Map<string, number> {
  const counts = new Map<string, number>();
  for (const s of sessions) {
    if (s.kind !== "terminal" || s.terminal === "local" || s.ended) continue;
    counts.set(s.deviceId, (counts.get(s.deviceId) ?? 0) + 1);
  }
  return counts;
}

export interface GroupChoice {
  /** The row's identity in the picker list. */
  key: string;
  kind: "create" | "root" | "group";
  /** The group the row picks; "" for the root. */
  group: string;
}

/**
 * The group picker's rows for a search: creating the typed group first when
 * no group has that name, so that Enter creates it, then the root and the
 * groups that contain the text.
 */
export function groupChoices(existing: readonly string[], search: string): GroupChoice[] {
  const q = search.trim();
  const lower = q.toLowerCase();
  const rows: GroupChoice[] = [];
  if (q !== "" && !existing.some((g) => g.toLowerCase() === lower))
    rows.push({ key: `create:${q}`, kind: "create", group: q });
  rows.push({ key: "(root)", kind: "root", group: "" });
  for (const g of existing) {
    if (g.toLowerCase().includes(lower)) rows.push({ key: g, kind: "group", group: g });
  }
  return rows;
}
