import { describe, expect, it } from "vitest";
import {
  alreadyAnswered,
  composerPlaceholder,
  formatElapsed,
  formatTokens,
  isSendKey,
  snippetFileName,
  toolLabel,
  toolSummary,
  usageLine,
} from "./chatText";

describe("chat texts", () => {
  it.each([
    [999, "999"],
    [1000, "1.0k"],
    [1234, "1.2k"],
    [2_500_000, "2.5M"],
  ])("%d tokens read %s", (n, text) => {
    expect(formatTokens(n)).toBe(text);
  });

  it.each([
    [9_000, "9s"],
    [75_000, "1m15s"],
    [605_400, "10m05s"],
  ])("%d ms read %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it("sums the input kinds of a usage", () => {
    expect(usageLine({ input_uncached: 10, input_cache_write: 2, input_cache_read: 3, output: 7 })).toBe(
      "15 in · 7 out",
    );
    expect(usageLine(null)).toBe("no usage yet");
  });

  it.each([
    ["yml", "snippet.yaml"],
    ["YML", "snippet.yaml"],
    ["bash", "snippet.sh"],
    ["kotlin", "snippet.kt"],
    ["dockerfile", "snippet.dockerfile"],
    ["haskell", "snippet.txt"],
  ])("a %s block is saved as %s", (language, name) => {
    expect(snippetFileName(language)).toBe(name);
  });

  it.each([
    ["propose_api_call", { session_id: "api-1", path: "/x" }, "ok", false, "Call API", "api-1"],
    ["propose_command", { session_id: "s-1", command: "show version" }, "ok", false, "Run command", "show version"],
    ["propose_api_call", { session_id: "api-1" }, "E".repeat(100), true, "Call API", "E".repeat(80)],
    [
      "propose_command",
      { session_id: "s-1", command: "uname -a" },
      JSON.stringify({
        output: "the session has ended (the channel is closed); the command was not sent",
        executed: false,
      }),
      true,
      "Run command",
      "the session has ended (the channel is closed); the command was not sent",
    ],
    ["propose_command", { session_id: "s-1", command: "uname -a" }, "[1,2]", true, "Run command", "[1,2]"],
    ["query_capture", null, "rows", false, "query_capture", ""],
    ["list_open_sessions", {}, "[]", false, "List sessions", ""],
  ])("%s bubble", (name, input, output, isError, label, summary) => {
    expect(toolLabel(name)).toBe(label);
    expect(toolSummary(input, output, isError)).toBe(summary);
  });
});

it.each([
  ["approval responder consumed for request r-1", true],
  ["no pending approval with id r-1", true],
  ["chat c-1 not found", false],
  [undefined, false],
])("an answer failing with %j counts as done: %s", (text, done) => {
  expect(alreadyAnswered(text)).toBe(done);
});

describe("the send key", () => {
  const key = (k: Partial<Parameters<typeof isSendKey>[0]> & { composing?: boolean }) => ({
    key: "Enter",
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...k,
    nativeEvent: { isComposing: k.composing ?? false },
  });
  it.each([
    ["Enter", key({}), true, false],
    ["Shift+Enter", key({ shiftKey: true }), false, false],
    ["Alt+Enter", key({ altKey: true }), false, false],
    ["Ctrl+Enter", key({ ctrlKey: true }), true, true],
    ["Cmd+Enter", key({ metaKey: true }), true, true],
    ["Enter while composing", key({ composing: true }), false, false],
    ["Ctrl+Enter while composing", key({ ctrlKey: true, composing: true }), false, false],
    ["a", key({ key: "a" }), false, false],
  ])("%s sends with Enter on: %s, off: %s", (_, e, on, off) => {
    expect(isSendKey(e, true)).toBe(on);
    expect(isSendKey(e, false)).toBe(off);
  });

  it("names the send key in the placeholder", () => {
    expect(composerPlaceholder(true)).toBe("Ask anything (↵ to send, Shift+↵ for a new line)");
    // Off macOS the send chord says Ctrl, never ⌘.
    expect(composerPlaceholder(false)).toBe("Ask anything (Ctrl + ↵ to send)");
  });
});
