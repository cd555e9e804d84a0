// Our URL reader beside Node's `URL` (the WHATWG reference browsers follow)
// over every file of a folder: both read a URL or both refuse it, and where
// both read it, scheme, host, port and path agree, save the differences
// listed below. Files that are not
// UTF-8 are left out, since Node reads them with replacement characters.
//
// usage: node url_node_diff.cjs <url_parts executable> <folder>...
"use strict";

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

// File name → why the difference is accepted.
const ACCEPTED = new Map([
  ["punycode_invalid", "a label starting xn-- is taken as written; Node decodes it and refuses bad Punycode"],
  ["host_outside_ascii", "host names outside ASCII need IDNA, which our reader refuses"],
]);

const [partsTool, ...folders] = process.argv.slice(2);
const files = folders.flatMap((folder) =>
  fs
    .readdirSync(folder)
    .sort()
    .map((name) => path.join(folder, name))
    .filter((file) => fs.statSync(file).isFile()),
);
if (files.length === 0) throw new Error("no corpus files in " + folders.join(", "));

const ours = new Map();
for (const line of execFileSync(partsTool, files, { encoding: "utf8" }).split("\n")) {
  if (line === "") continue;
  const [file, verdict, scheme, host, port, pathname] = line.split("\t");
  ours.set(file, verdict === "ok" ? { scheme, host, port, path: pathname } : null);
}

const utf8 = new TextDecoder("utf-8", { fatal: true });
const differences = [];
const notes = [];
let compared = 0;
for (const file of files) {
  let text;
  try {
    text = utf8.decode(fs.readFileSync(file));
  } catch {
    continue;
  }
  if (!ours.has(file)) throw new Error("the reader printed nothing for " + file);
  const mine = ours.get(file);
  let theirs = null;
  try {
    const u = new URL(text);
    if (u.protocol === "http:" || u.protocol === "https:") {
      theirs = { scheme: u.protocol.slice(0, -1), host: u.hostname, port: u.port, path: u.pathname };
    }
  } catch {
    theirs = null;
  }
  const name = path.basename(file);
  if (mine === null || theirs === null) {
    if (mine === theirs) continue;
    if (ACCEPTED.has(name)) {
      notes.push(`${name}: ${mine ? "only we read it" : "only Node reads it"} (${ACCEPTED.get(name)})`);
    } else {
      differences.push(`${name}: ${mine ? "only we read it" : "only Node reads it"}`);
    }
    continue;
  }
  compared += 1;
  const differing = ["scheme", "host", "port", "path"].filter((key) => mine[key] !== theirs[key]);
  if (differing.length === 0) {
    if (ACCEPTED.has(name)) differences.push(`${name}: listed as differing, but both now agree`);
    continue;
  }
  const shown = differing.map((key) => `${key} ${JSON.stringify(mine[key])} vs Node ${JSON.stringify(theirs[key])}`);
  if (!ACCEPTED.has(name)) differences.push(`${name}: ${shown.join(", ")}`);
}

for (const note of notes) console.log("note: " + note);
console.log(`compared ${compared} of ${files.length} files`);
if (compared === 0) throw new Error("no file was read by both");
if (differences.length > 0) {
  console.error(differences.join("\n"));
  process.exit(1);
}
