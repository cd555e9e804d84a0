import { describe, expect, it } from "vitest";
import { dev } from "../test/devices";
import { bulkOpenSummary } from "../lib/runInTurn";
import { tab } from "../test/tabs";
import { skippedText } from "./DeviceSidebar";
import {
  buildDeviceTree,
  connectionCounts,
  clickSelection,
  dropGroup,
  filterDevices,
  filterTree,
  hostLabel,
  subtreeDevices,
  treeRows,
  visibleDevices,
  groupChoices,
  type GroupNode,
  type TreeNode,
} from "./tree";

/** The tree as indented lines, for readable expectations. */
function outline(node: GroupNode, depth = 0): string[] {
  return node.children.flatMap((c: TreeNode) =>
    c.kind === "device"
      ? [`${"  ".repeat(depth)}${c.device.id}`]
      : [`${"  ".repeat(depth)}[${c.path}]${c.children.length === 0 ? " empty" : ""}`, ...outline(c, depth + 1)],
  );
}

describe("the inventory tree", () => {
  it("nests groups, keeps explicit empty groups and sorts groups before devices", () => {
    const tree = buildDeviceTree(
      [
        dev("z-top"),
        dev("lab-2", { group: "Lab" }),
        dev("mx", { group: "Lab/Junos" }),
        dev("lab-1", { group: "Lab" }),
        dev("blank", { group: "  " }),
        dev("a-top"),
      ],
      ["Spare", " ", "Lab"],
    );
    expect(outline(tree)).toEqual([
      "[Lab]",
      "  [Lab/Junos]",
      "    mx",
      "  lab-1",
      "  lab-2",
      "[Spare] empty",
      "a-top",
      "blank",
      "z-top",
    ]);
  });

  it("drops empty segments of a path without trimming the others", () => {
    expect(outline(buildDeviceTree([dev("r", { group: "/a//b/" }), dev("s", { group: " a" })], []))).toEqual([
      "[ a]",
      "  s",
      "[a]",
      "  [a/b]",
      "    r",
    ]);
  });

  it("hides what collapsed groups hold, and a group's subtree counts them all", () => {
    const tree = buildDeviceTree([dev("a", { group: "G" }), dev("b", { group: "G/H" }), dev("c")], []);
    const rows = treeRows(tree, { "G/H": true });
    expect(rows.map((r) => (r.kind === "group" ? `[${r.node.path}]${r.collapsed ? "+" : ""}` : r.device.id))).toEqual([
      "[G]",
      "[G/H]+",
      "a",
      "c",
    ]);
    expect(visibleDevices(rows).map((d) => d.id)).toEqual(["a", "c"]);
    expect(subtreeDevices(tree.children[0] as GroupNode).map((d) => d.id)).toEqual(["b", "a"]);
  });

  it.each<[string, string[]]>([
    ["", ["r1", "sw", "fw"]],
    ["10.1", ["r1"]],
    ["  LAB ", ["sw"]],
    ["FW", ["fw"]],
    ["nothing", []],
  ])("filters by %j", (q, ids) => {
    const list = [
      dev("r1", { host: "10.1.2.3" }),
      dev("sw", { host: "10.2.0.1", group: "Lab/Core" }),
      dev("fw", { host: "gw.example" }),
    ];
    expect(filterDevices(list, q).map((d) => d.id)).toEqual(ids);
  });

  // Pruning the sorted tree gives the tree of the matching devices alone,
  // without the groups that hold none of them.
  it.each(["", "lab", "LAB/CO", "10.0.0.2", "r", "b", "nothing", "/"])("prunes the tree for %j as it filters", (q) => {
    const list = [
      dev("r1", { group: "Lab/Core" }),
      dev("r2", { group: "Lab" }),
      dev("sw", { group: "Lab/Core" }),
      dev("fw"),
      dev("edge", { group: "Site/b" }),
      dev("ab", { group: "/Site//b/" }),
    ];
    const full = buildDeviceTree(list, ["Spare", "Lab/Empty"]);
    const expected = q.trim() === "" ? full : buildDeviceTree(filterDevices(list, q), []);
    expect(outline(filterTree(full, q))).toEqual(outline(expected));
  });

  it("writes the port only when it is not 22", () => {
    expect([hostLabel({ host: "h", port: 22 }), hostLabel({ host: "h", port: 2222 })]).toEqual(["h", "h:2222"]);
  });
});

describe("selection", () => {
  const visible = ["a", "b", "c", "d"];
  const sel = (ids: string[], anchor: string | null) => ({ ids: new Set(ids), anchor });
  const plain = { shift: false, toggle: false };

  it.each<[string, ReturnType<typeof sel>, string, { shift: boolean; toggle: boolean }, string[], string | null]>([
    ["a plain click selects one", sel(["a", "b"], "a"), "c", plain, ["c"], "c"],
    [
      "shift selects the range and keeps the anchor",
      sel(["d"], "d"),
      "b",
      { shift: true, toggle: false },
      ["b", "c", "d"],
      "d",
    ],
    [
      "shift with a hidden anchor selects the clicked one",
      sel(["x"], "x"),
      "b",
      { shift: true, toggle: false },
      ["b"],
      "b",
    ],
    ["ctrl adds", sel(["a"], "a"), "c", { shift: false, toggle: true }, ["a", "c"], "c"],
    ["ctrl on the only selected one empties it", sel(["a"], "a"), "a", { shift: false, toggle: true }, [], "a"],
  ])("%s", (_, before, id, keys, ids, anchor) => {
    const after = clickSelection(before, id, visible, keys);
    expect([[...after.ids].sort(), after.anchor]).toEqual([ids, anchor]);
  });
});

describe("dropping a device", () => {
  it.each<[string | null, string, string | null | undefined]>([
    ["Lab", "Lab", undefined],
    [null, "", undefined],
    ["Lab", "", null],
    [null, "Lab/Core", "Lab/Core"],
  ])("from %j onto %j", (from, to, sent) => expect(dropGroup(from, to)).toBe(sent));
});

describe("the skipped-devices toast", () => {
  it.each<[string[], string]>([
    [["a"], "a needs interactive sign-in — open it on its own."],
    [["a", "b"], "2 devices need interactive sign-in (a, b) — open them individually."],
    [["a", "b", "c", "d", "e"], "5 devices need interactive sign-in (a, b, c and 2 more) — open them individually."],
  ])("%j", (ids, text) => expect(skippedText(ids)).toBe(text));
});

describe("the group picker's rows", () => {
  const existing = ["lab", "lab/core", "dc1/spine"];
  it.each([
    ["", ["(root)", "lab", "lab/core", "dc1/spine"]],
    // A new name comes first, so that Enter creates it instead of picking a partial match.
    ["la", ["create:la", "(root)", "lab", "lab/core"]],
    ["lab/edge", ["create:lab/edge", "(root)"]],
    // An existing name (in any letter case) is picked, never created again.
    ["LAB", ["(root)", "lab", "lab/core"]],
    ["  dc1/spine ", ["(root)", "dc1/spine"]],
  ])("for %j", (search, keys) => {
    expect(groupChoices(existing, search).map((r) => r.key)).toEqual(keys);
  });
  it("creates the trimmed name", () => {
    expect(groupChoices(existing, "  new site ")[0]).toEqual({
      key: "create:new site",
      kind: "create",
      group: "new site",
    });
  });
});

describe("the toast after opening several devices", () => {
  const failures = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ deviceId: `r${i + 1}`, message: "Connection refused" }));
  const sessions = { one: "session", many: "sessions" };
  const transfers = { one: "file transfer", many: "file transfers" };
  it.each([
    ["all opened", sessions, 3, 3, 0, false, { tone: "success", title: "Opened 3 sessions" }],
    ["one opened", sessions, 1, 1, 0, false, { tone: "success", title: "Opened 1 session" }],
    ["stopped", sessions, 2, 5, 0, true, { tone: "info", title: "Stopped — opened 2 of 5 sessions" }],
    [
      "two failures",
      sessions,
      1,
      3,
      2,
      false,
      {
        tone: "error",
        title: "Opened 1 of 3 sessions",
        description: "r1: Connection refused · r2: Connection refused",
      },
    ],
    [
      "a failure in a stopped batch",
      sessions,
      0,
      1,
      1,
      true,
      { tone: "error", title: "Opened 0 of 1 session", description: "r1: Connection refused" },
    ],
    ["one file transfer", transfers, 1, 1, 0, false, { tone: "success", title: "Opened 1 file transfer" }],
    ["file transfers", transfers, 2, 2, 0, false, { tone: "success", title: "Opened 2 file transfers" }],
    [
      "a stop before the only file transfer",
      transfers,
      0,
      1,
      0,
      true,
      { tone: "info", title: "Stopped — opened 0 of 1 file transfers" },
    ],
    [
      "a failed file transfer",
      transfers,
      1,
      2,
      1,
      false,
      { tone: "error", title: "Opened 1 of 2 file transfers", description: "r1: Connection refused" },
    ],
  ] as const)("%s", (_what, noun, opened, total, failed, stopped, expected) => {
    expect(bulkOpenSummary(noun, opened, total, failures(failed), stopped)).toEqual(expected);
  });
  it("lists the first four failures and counts the rest", () => {
    const summary = bulkOpenSummary(sessions, 1, 7, failures(6), false);
    expect(summary.title).toBe("Opened 1 of 7 sessions");
    expect(summary.description).toBe(
      "r1: Connection refused · r2: Connection refused · r3: Connection refused · r4: Connection refused · …and 2 more",
    );
  });
});

describe("the open-session counts", () => {
  it("counts each device's running SSH and console tabs", () => {
    const counts = connectionCounts([
      tab("1", "r1"),
      tab("2", "r1"),
      tab("3", "r1", { ended: true }),
      tab("4", "r1", { kind: "local" }),
      tab("5", "r1", { kind: "files" }),
      tab("6", "r1", { kind: "capture" }),
      tab("7", "r1", { kind: "api" }),
      tab("8", "console-usb0", { kind: "console" }),
      tab("9", "r2", { splitWith: "1" }),
    ]);
    expect([...counts]).toEqual([
      ["r1", 2],
      ["console-usb0", 1],
      ["r2", 1],
    ]);
  });
});
