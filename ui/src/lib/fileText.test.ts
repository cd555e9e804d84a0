import { describe, expect, it } from "vitest";
import {
  baseName,
  formatBytes,
  formatEta,
  formatMtime,
  formatRate,
  joinPath,
  middleEllipsis,
  parentPath,
  progressPercent,
  validateEntryName,
  visibleEntries,
  type EntrySort,
} from "./fileText";

describe("formatBytes", () => {
  it.each<[number | null | undefined, string]>([
    [undefined, "—"],
    [null, "—"],
    [-1, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1536, "1.5 KiB"],
    [12.4 * 1024 * 1024, "12 MiB"],
    [200 * 1024 * 1024, "200 MiB"],
    [5 * 1024 ** 6, "5120 PiB"],
  ])("%s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("formatMtime", () => {
  it("shows local time zero-padded", () => {
    const t = new Date(2024, 0, 5, 7, 3).getTime() / 1000;
    expect(formatMtime(t)).toBe("2024-01-05 07:03");
  });
  it.each([null, undefined, Number.NaN, 1e20])("%s gives a dash", (t) => expect(formatMtime(t)).toBe("—"));
});

describe("rate, time left and percentage", () => {
  it.each<[number | null, string]>([
    [null, ""],
    [0, ""],
    [-5, ""],
    [2048, "2.0 KiB/s"],
  ])("formatRate(%s)", (bps, text) => expect(formatRate(bps)).toBe(text));

  it.each<[number, number | null, number | null, string]>([
    [0, 100, 10, "0:10"],
    [0, 3600 * 10, 10, "1:00:00"],
    [0, 3725, 1, "1:02:05"],
    [50, 100, 0, ""],
    [50, null, 10, ""],
    [120, 100, 10, "0:00"],
  ])("formatEta(%s, %s, %s)", (done, total, bps, text) => expect(formatEta(done, total, bps)).toBe(text));

  it.each<[number, number | null, number | null]>([
    [5, null, null],
    [5, Number.POSITIVE_INFINITY, null],
    [5, 0, 100],
    [0, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [10, 5, 100],
    [-1, 5, 0],
  ])("progressPercent(%s, %s)", (done, total, pct) => expect(progressPercent(done, total)).toBe(pct));
});

describe("middleEllipsis", () => {
  it.each<[string, number, string]>([
    ["short.txt", 34, "short.txt"],
    ["abcdefghij", 4, "abcdefghij"],
    ["abcdefghij", 10, "abcdefghij"],
    ["abcdefghijk", 10, "abcde…hijk"],
    ["a".repeat(20) + "b".repeat(20), 34, "a".repeat(17) + "…" + "b".repeat(16)],
  ])("%s at %s", (text, limit, out) => expect(middleEllipsis(text, limit)).toBe(out));
});

describe("paths", () => {
  it.each<[string, string, string]>([
    ["", "a", "a"],
    ["/", "etc", "/etc"],
    ["/home/u", "f.txt", "/home/u/f.txt"],
    ["/home/u/", "f.txt", "/home/u/f.txt"],
    ["C:\\Users", "me", "C:\\Users\\me"],
    ["C:\\", "Users", "C:\\Users"],
  ])("joinPath(%j, %j)", (dir, name, out) => expect(joinPath(dir, name)).toBe(out));

  it.each<[string, string | null]>([
    ["/home/u", "/home"],
    ["/home/u/", "/home"],
    ["/home", "/"],
    ["/", null],
    ["", null],
    ["relative", null],
    ["C:\\Users", "C:\\"],
    ["C:\\Users\\me", "C:\\Users"],
    ["C:\\", null],
  ])("parentPath(%j)", (path, out) => expect(parentPath(path)).toBe(out));

  it.each<[string, string]>([
    ["/home/u/f.txt", "f.txt"],
    ["/home/u/dir/", "dir"],
    ["C:\\Users\\me", "me"],
    ["plain", "plain"],
    ["/", ""],
  ])("baseName(%j)", (path, out) => expect(baseName(path)).toBe(out));
});

describe("validateEntryName", () => {
  it.each<[string, string | null]>([
    ["", "Enter a name."],
    ["   ", "Enter a name."],
    [".", "That name is reserved."],
    [" .. ", "That name is reserved."],
    ["a/b", "A name can't contain a path separator."],
    ["a\\b", "A name can't contain a path separator."],
    [" notes.txt ", null],
    ["...", null],
  ])("%j", (name, out) => expect(validateEntryName(name)).toBe(out));

  // The folder already holds "notes.txt" and "logs"; "notes.txt" is renamed.
  it.each<[string, string | undefined, string | null]>([
    ["logs", "notes.txt", '"logs" already exists in this folder.'],
    [" logs ", undefined, '"logs" already exists in this folder.'],
    ["notes.txt", undefined, '"notes.txt" already exists in this folder.'],
    ["notes.txt", "notes.txt", null],
    ["Logs", "notes.txt", null],
    ["logs.old", "notes.txt", null],
  ])("%j beside a listing, renaming %j", (name, current, out) =>
    expect(validateEntryName(name, ["notes.txt", "logs"], current)).toBe(out),
  );
});

describe("visibleEntries", () => {
  const entry = (name: string, kind: string, size: number | null, mtime: number | null = null) => ({
    name,
    kind,
    size,
    mtime,
  });
  const entries = [
    entry("b.txt", "file", 10, 300),
    entry(".hidden", "file", 1, 100),
    entry("a.txt", "file", 30, 200),
    entry("zdir", "dir", 4096, 50),
    entry("adir", "dir", 4096, 60),
    entry("c.bin", "file", null, null),
    entry("d.txt", "file", 10, 250),
    entry("link", "symlink", 10, 400),
  ];
  it.each<[EntrySort, boolean, string[]]>([
    [{ key: "name", asc: true }, false, ["adir", "zdir", "a.txt", "b.txt", "c.bin", "d.txt", "link"]],
    [{ key: "name", asc: false }, false, ["zdir", "adir", "link", "d.txt", "c.bin", "b.txt", "a.txt"]],
    [{ key: "size", asc: true }, false, ["adir", "zdir", "c.bin", "b.txt", "d.txt", "link", "a.txt"]],
    [{ key: "size", asc: false }, false, ["zdir", "adir", "a.txt", "link", "d.txt", "b.txt", "c.bin"]],
    [{ key: "mtime", asc: true }, false, ["zdir", "adir", "c.bin", "a.txt", "d.txt", "b.txt", "link"]],
    [{ key: "name", asc: true }, true, ["adir", "zdir", ".hidden", "a.txt", "b.txt", "c.bin", "d.txt", "link"]],
  ])("%j hidden=%s", (sort, hidden, names) =>
    expect(visibleEntries(entries, sort, hidden).map((e) => e.name)).toEqual(names),
  );
});
