// Texts and paths of the file browser and its transfer queue. Paths may be
// this computer's or the device's, so the separator is read from each path.

const UNITS = ["KiB", "MiB", "GiB", "TiB", "PiB"] as const;

export function formatBytes(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n) || n < 0) return "—";
  if (n < 1024) return `${n} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${UNITS[unit]}`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Seconds since 1970 as local "YYYY-MM-DD HH:MM". */
export function formatMtime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return "—";
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return "—";
  const year = String(d.getFullYear()).padStart(4, "0");
  return `${year}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function formatRate(bps: number | null | undefined): string {
  if (bps === null || bps === undefined || !(bps > 0)) return "";
  return `${formatBytes(bps)}/s`;
}

export function formatEta(done: number, total: number | null | undefined, bps: number | null | undefined): string {
  if (total === null || total === undefined || bps === null || bps === undefined || !(bps > 0)) return "";
  const left = Math.max(0, Math.round((total - done) / bps));
  const h = Math.floor(left / 3600);
  const m = Math.floor((left % 3600) / 60);
  const s = left % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** The whole percentage done, or null when the total is unknown. */
export function progressPercent(done: number, total: number | null | undefined): number | null {
  if (total === null || total === undefined || !Number.isFinite(total)) return null;
  if (total <= 0) return done > 0 ? 100 : 0;
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)));
}

export function middleEllipsis(text: string, limit = 34): string {
  if (limit < 5 || text.length <= limit) return text;
  const head = Math.ceil((limit - 1) / 2);
  const tail = limit - 1 - head;
  return `${text.slice(0, head)}…${text.slice(text.length - tail)}`;
}

export const separatorOf = (path: string): "/" | "\\" => (path.includes("\\") && !path.includes("/") ? "\\" : "/");

export function joinPath(dir: string, name: string): string {
  if (dir === "") return name;
  const sep = separatorOf(dir);
  return dir.endsWith(sep) ? dir + name : dir + sep + name;
}

function trimSeparators(path: string, sep: string): string {
  let end = path.length;
  while (end > 0 && path[end - 1] === sep) end -= 1;
  return path.slice(0, end);
}

/** The folder holding `path`, or null at the top. */
export function parentPath(path: string): string | null {
  const sep = separatorOf(path);
  const trimmed = trimSeparators(path, sep);
  if (trimmed === "") return null;
  const at = trimmed.lastIndexOf(sep);
  if (at < 0) return null;
  if (at === 0) return sep;
  const before = trimmed.slice(0, at);
  if (/^[A-Za-z]:$/.test(before)) return before + sep;
  return before;
}

export function baseName(path: string): string {
  let end = path.length;
  while (end > 0 && (path[end - 1] === "/" || path[end - 1] === "\\")) end -= 1;
  const trimmed = path.slice(0, end);
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return trimmed.slice(at + 1);
}

/**
 * Why a new file or folder name cannot be used, or null when it can. `taken`
 * holds the names the folder's listing shows; the entry being renamed may
 * keep its own name (`current`).
 */
export function validateEntryName(name: string, taken: readonly string[] = [], current?: string): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return "Enter a name.";
  if (trimmed === "." || trimmed === "..") return "That name is reserved.";
  if (trimmed.includes("/") || trimmed.includes("\\")) return "A name can't contain a path separator.";
  if (trimmed !== current && taken.includes(trimmed)) return `"${trimmed}" already exists in this folder.`;
  return null;
}

export type SortKey = "name" | "size" | "mtime";

export interface EntrySort {
  key: SortKey;
  asc: boolean;
}

export interface SortableEntry {
  name: string;
  kind: string;
  size: number | null;
  mtime: number | null;
}

const nameCollator = new Intl.Collator();

/**
 * The entries a pane shows, in its order: folders first, then by the sort key
 * with ties by name; descending reverses the order within each group.
 */
export function visibleEntries<T extends SortableEntry>(
  entries: readonly T[],
  sort: EntrySort,
  showHidden: boolean,
): T[] {
  const shown = showHidden ? [...entries] : entries.filter((e) => !e.name.startsWith("."));
  const byName = (a: T, b: T) => nameCollator.compare(a.name, b.name);
  const compare = (a: T, b: T) => {
    const key = sort.key;
    if (key === "name") return byName(a, b);
    const value = (e: T) => e[key] ?? -1;
    return value(a) - value(b) || byName(a, b);
  };
  return shown.sort((a, b) => {
    const folders = Number(b.kind === "dir") - Number(a.kind === "dir");
    if (folders !== 0) return folders;
    return sort.asc ? compare(a, b) : -compare(a, b);
  });
}
