// The page's layers, lowest first: lib/ (helpers), stores/ (page state, which
// takes of api/ only the types of the backend's generated records), api/
// (backend bridge and shared queries), components/ (wrapped widgets),
// frame/ (the window's own dialogs and actions), inventory/, then the feature
// folders that reuse its pickers and dialogs: terminal/ (terminal panes,
// consoles, button bar, command-output captures), files/ (the file browser),
// captures/ (packet captures), restapi/ (the controller REST API views) and
// chat/ (the agent chat), then app/ (the layout that places them).
// A folder imports only from its own layer and the ones below; a test file
// may also use the helpers of test/. Nothing outside api/ reaches the
// transports or `invoke` itself, so views go through the command wrappers.
import fs from "node:fs";
import path from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const src = path.dirname(new URL(import.meta.url).pathname);

function sourceFiles(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return sourceFiles(full);
    return /\.(ts|tsx)$/.test(e.name) ? [full] : [];
  });
}

/** A module named by an import, a re-export or a dynamic import, and whether only types come through it. */
interface Named {
  spec: string;
  typeOnly: boolean;
}

/**
 * The modules `text` names, read by the compiler's parser, so that a quote
 * in a comment or an import spelt in a string cannot hide or fake one.
 * `import type` and `export type` bring only types, as does `typeof import(...)`.
 */
function modulesNamedIn(text: string, fileName: string): Named[] {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TSX);
  const named: Named[] = [];
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      named.push({ spec: node.moduleSpecifier.text, typeOnly: node.importClause?.isTypeOnly ?? false });
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      named.push({ spec: node.moduleSpecifier.text, typeOnly: node.isTypeOnly });
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments[0] &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      named.push({ spec: node.arguments[0].text, typeOnly: false });
    } else if (
      ts.isImportTypeNode(node) &&
      ts.isLiteralTypeNode(node.argument) &&
      ts.isStringLiteral(node.argument.literal)
    ) {
      named.push({ spec: node.argument.literal.text, typeOnly: true });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return named;
}

/** The packages a file imports, by their import names. */
function packagesOf(file: string): string[] {
  return modulesNamedIn(fs.readFileSync(file, "utf8"), file)
    .map((m) => m.spec)
    .filter((spec) => !spec.startsWith("."));
}

/**
 * The source files `text` (the file `file`) imports, as paths relative to
 * src/ without extension; `types` has those it imports only for their types.
 */
function importsIn(file: string, text: string): { imports: string[]; types: string[] } {
  const found = new Map<string, boolean>();
  for (const { spec, typeOnly } of modulesNamedIn(text, file)) {
    if (!spec.startsWith(".")) continue;
    const target = path.relative(src, path.resolve(path.dirname(file), spec));
    const rel = target.replace(/\.(ts|tsx|css)$/, "").replace(/\/index$/, "");
    found.set(rel, (found.get(rel) ?? true) && typeOnly);
  }
  return { imports: [...found.keys()], types: [...found].filter(([, t]) => t).map(([rel]) => rel) };
}

const importsOf = (file: string) => importsIn(file, fs.readFileSync(file, "utf8"));

const layerOf = (rel: string) => (rel.includes("/") ? rel.split("/")[0]! : "");
const internals = ["api/bridge", "api/transport", "api/socket", "api/webkit"];

/** What each folder may import; main.tsx at the root wires them all. */
const MAY_IMPORT: Record<string, readonly string[]> = {
  lib: ["lib"],
  api: ["api", "stores", "lib"],
  stores: ["stores", "lib"],
  components: ["components", "lib"],
  frame: ["frame", "api", "stores", "lib", "components"],
  inventory: ["inventory", "api", "stores", "lib", "components"],
  terminal: ["terminal", "frame", "inventory", "api", "stores", "lib", "components"],
  files: ["files", "inventory", "api", "stores", "lib", "components"],
  chat: ["chat", "frame", "api", "stores", "lib", "components"],
  restapi: ["restapi", "inventory", "api", "stores", "lib", "components"],
  captures: ["captures", "api", "stores", "lib", "components"],
  app: [
    "app",
    "frame",
    "inventory",
    "terminal",
    "files",
    "chat",
    "captures",
    "restapi",
    "api",
    "stores",
    "lib",
    "components",
  ],
  styles: [],
  test: ["test", "api", "stores", "lib"],
};

/** What a folder may import for its types alone: the page state keeps the backend's records as they come. */
const MAY_IMPORT_TYPES: Record<string, readonly string[]> = {
  stores: ["api/generated/records"],
};

interface SourceFile {
  rel: string;
  layer: string;
  imports: string[];
  /** Of `imports`, those imported only for their types. */
  types?: string[];
}

const graph: SourceFile[] = sourceFiles(src).map((file) => {
  const rel = path.relative(src, file).replace(/\.(ts|tsx)$/, "");
  return { rel, layer: layerOf(rel), ...importsOf(file) };
});

/** The imports that leave a file's own layer for one it may not use, as "from -> to". */
function layerOffenders(files: readonly SourceFile[]): string[] {
  return files
    .filter((f) => f.layer !== "")
    .flatMap((f) => {
      const allowed = [...(MAY_IMPORT[f.layer] ?? []), ...(/\.test$/.test(f.rel) ? ["test"] : [])];
      const typesAllowed = MAY_IMPORT_TYPES[f.layer] ?? [];
      return f.imports
        .filter((i) => !allowed.includes(layerOf(i) || i))
        .filter((i) => !(f.types?.includes(i) && typesAllowed.includes(i)))
        .map((i) => `${f.rel} -> ${i}`);
    });
}

/** The third-party widgets that views reach only through their wrappers in components/. */
const wrappedWidget = (spec: string) =>
  ["@radix-ui/", "@dnd-kit/", "@xterm/"].some((scope) => spec.startsWith(scope)) ||
  ["react-resizable-panels", "@tanstack/react-virtual", "cmdk"].includes(spec);

/** The imports of a wrapped widget outside components/, as "file -> package". */
function unwrappedWidgets(files: readonly { rel: string; packages: readonly string[] }[]): string[] {
  return files
    .filter((f) => layerOf(f.rel) !== "components")
    .flatMap((f) => f.packages.filter(wrappedWidget).map((spec) => `${f.rel} -> ${spec}`));
}

/** A file as its importers name it: a folder's index goes by the folder's name. */
const moduleOf = (rel: string) => rel.replace(/\/index$/, "");

/**
 * The import circles among `files`, type-only imports included: each group of
 * files that reach one another (a file importing itself is a group of one),
 * named by its files, sorted and joined by ", ".
 */
function importCircles(files: readonly SourceFile[]): string[] {
  const edges = new Map(files.map((f) => [moduleOf(f.rel), f.imports]));
  // Tarjan's strongly connected components: `order` is when a file was reached,
  // `low` the earliest file still on the stack that it reaches.
  const order = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const circles: string[] = [];
  const visit = (file: string) => {
    order.set(file, order.size);
    low.set(file, order.get(file)!);
    stack.push(file);
    for (const next of edges.get(file)!.filter((i) => edges.has(i))) {
      if (!order.has(next)) visit(next);
      if (stack.includes(next)) low.set(file, Math.min(low.get(file)!, low.get(next)!));
    }
    if (low.get(file) !== order.get(file)) return;
    const group = stack.splice(stack.indexOf(file));
    if (group.length > 1 || edges.get(file)!.includes(file)) circles.push(group.sort().join(", "));
  };
  for (const file of edges.keys()) if (!order.has(file)) visit(file);
  return circles.sort();
}

describe("layers", () => {
  it("sees the page's imports", () => {
    // Guards the scan itself: a scan that finds nothing would pass every rule.
    const main = graph.find((f) => f.rel === "main");
    expect(main?.imports).toEqual(expect.arrayContaining(["api", "app/App"]));
    expect(graph.find((f) => f.rel === "api/commands/index")?.imports).toContain("api/bridge");
  });

  it("every folder has its place", () => {
    const folders = fs
      .readdirSync(src, { withFileTypes: true })
      .filter((e) => e.isDirectory())
      .map((e) => e.name);
    expect(folders.filter((f) => !(f in MAY_IMPORT))).toEqual([]);
  });

  it("each folder imports only from the folders below it", () => {
    expect(layerOffenders(graph)).toEqual([]);
  });

  it("flags an import that goes up or sideways", () => {
    // The rule itself: each of these would pass unseen if the table let it through.
    const cases: [from: string, to: string][] = [
      ["frame/Dialog", "app/App"],
      ["frame/palette/CommandPalette", "app/sidebars/DeviceSidebar"],
      ["lib/toast", "api"],
      ["api/hooks", "frame/actions"],
      ["stores/appStore", "components/ui/button"],
      ["stores/appStore", "api"],
      ["stores/fileChooser", "api/commands"],
      ["stores/files", "api/generated/records"],
      ["components/ui/button", "frame/actions"],
      ["inventory/hooks", "chat/chatActions"],
      ["inventory/hooks", "frame/actions"],
      ["files/FilesTab", "terminal/TerminalPane"],
      ["inventory/hooks", "files/FilesTab"],
      ["terminal/TerminalPane", "files/FilesTab"],
      ["terminal/ButtonBar", "chat/chatActions"],
      ["inventory/pickers", "terminal/ButtonBar"],
      ["frame/actions", "terminal/TerminalPane"],
      ["restapi/ApiRequestTab", "terminal/TerminalPane"],
      ["captures/CaptureViewer", "restapi/ApiRequestTab"],
      ["captures/CaptureViewer", "app/Workspace"],
      ["captures/useCaptureActions", "inventory/hooks"],
      ["chat/ChatView", "app/App"],
      ["frame/actions", "test/storage"],
      ["frame/actions", "main"],
      ["unlisted/Widget", "lib/cn"],
    ];
    for (const [from, to] of cases) {
      const file = { rel: from, layer: layerOf(from), imports: [to] };
      expect(layerOffenders([file]), `${from} -> ${to}`).toEqual([`${from} -> ${to}`]);
    }
    expect(
      layerOffenders([{ rel: "frame/actions.test", layer: "frame", imports: ["test/storage", "stores/appStore"] }]),
    ).toEqual([]);
    // The page state may name the backend's records, and nothing else of api/, for their types.
    const types = ["api/generated/records", "api/commands"];
    expect(layerOffenders([{ rel: "stores/files", layer: "stores", imports: types, types }])).toEqual([
      "stores/files -> api/commands",
    ]);
  });

  it("reads imports as the compiler does", () => {
    // Each text as a file of frame/; what it imports and, of that, what only for types.
    const cases: [name: string, text: string, imports: string[], types: string[]][] = [
      [
        "braces holding a comment with a quote",
        'import {\n  // the user\'s pick\n  App,\n} from "../app/App";\n',
        ["app/App"],
        [],
      ],
      ["a comment with a quote before it", '/* don\'t */ import { App } from "../app/App";', ["app/App"], []],
      [
        "a type-only import",
        'import type { Device } from "../api/generated/records";',
        ["api/generated/records"],
        ["api/generated/records"],
      ],
      [
        "a type-only import beside one that runs",
        'import type { A } from "../api";\nimport { b } from "../api";',
        ["api"],
        [],
      ],
      ["a re-export", 'export { App } from "../app/App";', ["app/App"], []],
      ["a type-only re-export", 'export type { App } from "../app/App";', ["app/App"], ["app/App"]],
      ["a dynamic import", 'const m = await import("../app/App");', ["app/App"], []],
      ["a type taken by import()", 'let m: typeof import("../app/App");', ["app/App"], ["app/App"]],
      ["an import for its effect", 'import "./frame.css";', ["frame/frame"], []],
      ["an import in a comment", '// import { App } from "../app/App";\nconst a = 1;', [], []],
      ["an import in a string", "const a = 'import { App } from \"../app/App\"';", [], []],
    ];
    const file = path.join(src, "frame/Example.tsx");
    for (const [name, text, imports, types] of cases) {
      expect(importsIn(file, text), name).toEqual({ imports, types });
    }
    const upward = { rel: "frame/Example", layer: "frame", ...importsIn(file, cases[0]![1]) };
    expect(layerOffenders([upward])).toEqual(["frame/Example -> app/App"]);
  });

  it("tells a type-only import from one that runs", () => {
    const file = path.join(src, "captures/liveCapture.ts");
    expect(importsOf(file).types).toContain("api/generated/records");
    expect(importsOf(path.join(src, "api/sessions.ts")).types).not.toContain("stores/appStore");
  });

  it("has no import circle, counting type-only imports", () => {
    expect(importCircles(graph)).toEqual([]);
  });

  it("finds every import circle", () => {
    // Each file as "name>import,import"; a name alone imports nothing.
    const cases: [name: string, files: string, circles: string[]][] = [
      ["a chain", "a>b b>c c", []],
      ["a file reached twice, no ring", "a>b,c b c>b", []],
      ["two files importing each other", "a>b b>a", ["a, b"]],
      ["a file importing itself", "a>a,b b", ["a"]],
      ["a ring of three with a file outside it", "d>a a>b b>c,x.css c>a", ["a, b, c"]],
      ["two rings joined one way", "a>b b>a,c c>d d>c", ["a, b", "c, d"]],
      ["a folder's index named by the folder", "x/index>y y>x", ["x, y"]],
      ["a ring reached late through a diamond", "a>b,c b>d c>d d>e e>c", ["c, d, e"]],
    ];
    for (const [name, files, circles] of cases) {
      const sources = files.split(" ").map((entry) => {
        const [rel = "", imports = ""] = entry.split(">");
        return { rel, layer: layerOf(rel), imports: imports ? imports.split(",") : [] };
      });
      expect(importCircles(sources), name).toEqual(circles);
    }
  });

  it("lets no two folders import each other", () => {
    const both = Object.entries(MAY_IMPORT).flatMap(([a, list]) =>
      list.filter((b) => b !== a && MAY_IMPORT[b]?.includes(a)).map((b) => `${a} <-> ${b}`),
    );
    expect(both).toEqual([]);
  });

  it("reaches the third-party widgets only through their wrappers in components/", () => {
    const files = sourceFiles(src).map((file) => ({
      rel: path.relative(src, file),
      packages: packagesOf(file),
    }));
    // Guards the scan: the wrappers themselves must be seen importing the widgets.
    const seen = (rel: string) => files.find((f) => f.rel === rel)?.packages;
    expect(seen("components/ui/tabs.tsx")).toContain("@radix-ui/react-tabs");
    expect(seen("components/ui/drag-drop.tsx")).toContain("@dnd-kit/core");
    expect(seen("components/terminal/XtermView.tsx")).toContain("@xterm/xterm");
    expect(unwrappedWidgets(files)).toEqual([]);
  });

  it("flags a widget reached outside components/", () => {
    const cases: [rel: string, spec: string, flagged: boolean][] = [
      ["app/workspace/WorkspaceTabs.tsx", "@dnd-kit/core", true],
      ["inventory/DeviceTree.tsx", "@dnd-kit/sortable", true],
      ["terminal/TerminalPane.tsx", "@xterm/xterm", true],
      ["terminal/TerminalPane.tsx", "@xterm/addon-search", true],
      ["chat/ChatView.tsx", "@radix-ui/react-dialog", true],
      ["captures/CaptureViewer.tsx", "@tanstack/react-virtual", true],
      ["frame/palette/CommandPalette.tsx", "cmdk", true],
      ["app/App.tsx", "react-resizable-panels", true],
      ["components/ui/drag-drop.tsx", "@dnd-kit/core", false],
      ["components/terminal/XtermView.tsx", "@xterm/addon-fit", false],
      ["app/workspace/WorkspaceTabs.tsx", "@tanstack/react-query", false],
      ["files/FilePane.tsx", "lucide-react", false],
    ];
    for (const [rel, spec, flagged] of cases) {
      expect(unwrappedWidgets([{ rel, packages: [spec] }]), `${rel} -> ${spec}`).toEqual(
        flagged ? [`${rel} -> ${spec}`] : [],
      );
    }
  });

  it("only api/ reaches invoke and the transports", () => {
    const offenders = graph
      .filter((f) => f.layer !== "api")
      .flatMap((f) => f.imports.filter((i) => internals.includes(i)).map((i) => `${f.rel} -> ${i}`));
    expect(offenders).toEqual([]);
  });

  it("calls commands only through the generated client", () => {
    // A call written by hand would escape the check of the command table.
    const own = ["api/generated/commands", "api/bridge", "api/transport", "api/socket", "api/webkit"];
    const callers = sourceFiles(src)
      .filter((file) => !/\.test\.tsx?$/.test(file))
      .filter((file) => !own.includes(path.relative(src, file).replace(/\.(ts|tsx)$/, "")))
      .filter((file) => /\binvoke\s*[(<]/.test(fs.readFileSync(file, "utf8")))
      .map((file) => path.relative(src, file));
    expect(callers).toEqual([]);
  });
});
