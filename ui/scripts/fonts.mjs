// Prepares the four monospace font files that the style sheet embeds.
//
// JetBrains Mono ships whole WOFF2 files in its npm package. Cascadia Mono
// comes from Fontsource, which splits every face into per-script subsets;
// the page ships one file per face, so the subsets are merged (Debian's
// woff2 tools decode them, fontTools merges and re-encodes). Inputs are
// pinned by the lock file and the result is byte-for-byte reproducible.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const outDir = path.join(ui, "generated", "fonts");
const stampFile = path.join(outDir, "stamp.json");
const mergeScript = path.join(ui, "scripts", "merge_font.py");

const jetbrains = path.join(ui, "node_modules", "jetbrains-mono");
const cascadia = path.join(ui, "node_modules", "@fontsource", "cascadia-mono");

const faces = [
  { out: "JetBrainsMono-Regular.woff2", copy: "JetBrainsMono-Regular.woff2" },
  { out: "JetBrainsMono-Bold.woff2", copy: "JetBrainsMono-Bold.woff2" },
  { out: "CascadiaMono-Regular.woff2", merge: 400 },
  { out: "CascadiaMono-Bold.woff2", merge: 700 },
];

function packageVersion(dir) {
  const file = path.join(dir, "package.json");
  if (!fs.existsSync(file)) {
    throw new Error(`${file} is missing: run "npm ci" in ui/ first`);
  }
  return JSON.parse(fs.readFileSync(file, "utf8")).version;
}

function fileHash(file) {
  return createHash("sha256").update(fs.readFileSync(file)).digest("hex");
}

// Debian's fontTools lives under the system interpreter; a python3 earlier
// on PATH (pyenv, a venv) may not have it.
function python() {
  return fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

function subsetFiles(weight) {
  const dir = path.join(cascadia, "files");
  const suffix = `-${weight}-normal.woff2`;
  const latin = `cascadia-mono-latin${suffix}`;
  const names = fs
    .readdirSync(dir)
    .filter((n) => n.startsWith("cascadia-mono-") && n.endsWith(suffix))
    .sort((a, b) => (a === latin ? -1 : b === latin ? 1 : a < b ? -1 : a > b ? 1 : 0));
  if (names[0] !== latin) throw new Error(`${latin} not found in ${dir}`);
  return names.map((n) => path.join(dir, n));
}

function mergeFace(weight, out) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-fonts-"));
  try {
    const ttfs = subsetFiles(weight).map((src) => {
      const copy = path.join(tmp, path.basename(src));
      fs.copyFileSync(src, copy);
      execFileSync("woff2_decompress", [copy], { stdio: ["ignore", "ignore", "inherit"] });
      return copy.replace(/\.woff2$/, ".ttf");
    });
    execFileSync(python(), [mergeScript, out, ...ttfs], { stdio: "inherit" });
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

const stamp = JSON.stringify({
  jetbrains: packageVersion(jetbrains),
  cascadia: packageVersion(cascadia),
  merge: fileHash(mergeScript),
  self: fileHash(fileURLToPath(import.meta.url)),
});
const upToDate =
  fs.existsSync(stampFile) &&
  fs.readFileSync(stampFile, "utf8") === stamp &&
  faces.every((f) => fs.existsSync(path.join(outDir, f.out)));

if (!upToDate) {
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  for (const face of faces) {
    const out = path.join(outDir, face.out);
    if (face.copy) {
      fs.copyFileSync(path.join(jetbrains, "fonts", "webfonts", face.copy), out);
    } else {
      mergeFace(face.merge, out);
    }
  }
  fs.writeFileSync(stampFile, stamp);
  console.log(`fonts: wrote ${faces.map((f) => f.out).join(", ")}`);
}
