// Views subscribe to the backend's events only through the generated names
// (`backendEvents`, api/generated/events.ts), whose types come from the
// backend's event table. Outside api/, a subscription whose event is written
// as a text must be one of the page's own events, listed below.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { backendEventPatterns } from "./api/generated/events";

const src = path.dirname(new URL(import.meta.url).pathname);

/** Events the page sends itself (a pane's clear and focus), never the backend's. */
const PAGE_OWN_EVENTS = ["ui:clear-terminal:{id}", "ui:focus-terminal:{id}"];

function sourceFiles(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return sourceFiles(full);
    return /\.(ts|tsx)$/.test(e.name) ? [full] : [];
  });
}

const callPattern = /\b(subscribe|useBackendEvent|listen)\s*(?:<[^>()]*>)?\s*\(/g;

/** The first argument of the call whose "(" is at `open`. */
function firstArgument(text: string, open: number): string {
  let depth = 0;
  let quote: string | null = null;
  for (let i = open + 1; i < text.length; i++) {
    const c = text[i]!;
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'" || c === "`") {
      quote = c;
    } else if (c === "(" || c === "[" || c === "{") {
      depth++;
    } else if (c === ")" || c === "]" || c === "}") {
      if (depth === 0) return text.slice(open + 1, i);
      depth--;
    } else if (c === "," && depth === 0) {
      return text.slice(open + 1, i);
    }
  }
  return text.slice(open + 1);
}

/**
 * The event names written as texts in the first argument of each
 * subscription of `text`, a template's placeholders as "{id}".
 */
function textSubscriptions(text: string): string[] {
  const names: string[] = [];
  for (const call of text.matchAll(callPattern)) {
    const argument = firstArgument(text, call.index + call[0].length - 1);
    for (const literal of argument.matchAll(/"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|`((?:[^`\\]|\\.)*)`/g)) {
      names.push((literal[1] ?? literal[2] ?? literal[3]!).replace(/\$\{[^}]*\}/g, "{id}"));
    }
  }
  return names;
}

describe("event subscriptions", () => {
  it.each<[string, string, string[]]>([
    ["a backend event by its generated name", "subscribe(backendEvents.networkStateChanged, h)", []],
    ["a per-object generated name", "useBackendEvent(backendEvents.ptyOutput(sessionId), (e) => f(e))", []],
    ["a fixed text", 'subscribe("network:state-changed", h)', ["network:state-changed"]],
    ["a typed text", 'useBackendEvent<string>("console:reconnected", (e) => f(e))', ["console:reconnected"]],
    ["a template", "useBackendEvent(`pty:${sessionId}:output`, h)", ["pty:{id}:output"]],
    [
      "a text in a condition",
      'useBackendEvent(on === null ? null : "pcap:capture:update", h)',
      ["pcap:capture:update"],
    ],
    ["the bridge's listen", "listen<T>('files:transfer:update', h)", ["files:transfer:update"]],
    ["a text past the first argument", 'subscribe(backendEvents.menuAbout, () => toast("About"))', []],
    ["another function's call", 'emit("ui:focus-terminal:" + id); unsubscribe()', []],
  ])("finds %s", (_, text, expected) => {
    expect(textSubscriptions(text)).toEqual(expected);
  });

  it("leaves the backend's events to the generated names outside api/", () => {
    const found = new Map<string, string[]>();
    for (const file of sourceFiles(src)) {
      const rel = path.relative(src, file);
      if (rel.startsWith(`api${path.sep}`) || rel === "eventSubscriptions.test.ts") continue;
      for (const name of textSubscriptions(fs.readFileSync(file, "utf8"))) {
        found.set(name, [...(found.get(name) ?? []), rel]);
      }
    }
    const raw = [...found]
      .filter(([name]) => !PAGE_OWN_EVENTS.includes(name))
      .map(([name, files]) => `${name} in ${files.join(", ")}`);
    expect(raw).toEqual([]);
    // The list holds only events that are still subscribed to.
    expect([...found.keys()].sort()).toEqual([...PAGE_OWN_EVENTS].sort());
  });

  it("lists as the page's own no event of the backend", () => {
    const backend = Object.values(backendEventPatterns).flat() as string[];
    expect(backend.length).toBeGreaterThan(0);
    expect(PAGE_OWN_EVENTS.filter((name) => backend.includes(name))).toEqual([]);
  });
});
