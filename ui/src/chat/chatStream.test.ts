import { describe, expect, it } from "vitest";
import { chatStreamReducer, initialChatStream, type ChatStreamAction, type ChatStreamState } from "./chatStream";

const usage = (input: number, output: number) => ({
  input_uncached: input,
  input_cache_write: 0,
  input_cache_read: 0,
  output,
});
const run = (actions: ChatStreamAction[], from: ChatStreamState = initialChatStream) =>
  actions.reduce(chatStreamReducer, from);
const shown = (s: ChatStreamState) => s.messages.map((e) => e.message);

describe("the chat stream", () => {
  it("keeps text before and after a tool call as separate assistant messages", () => {
    const s = run([
      { type: "sent", key: "k1", text: "check r1", at: 1 },
      { type: "text-delta", delta: "Let me " },
      { type: "text-delta", delta: "look." },
      { type: "tool-use-begin", id: "t1", call: { tool: "read_scrollback", session_id: "s-1", lines: 50 } },
      { type: "tool-use-end", id: "t1", output: "Router#", isError: false },
      { type: "text-delta", delta: "All good." },
      { type: "completed", usage: usage(10, 5), stopReason: "end_turn", rounds: 1 },
    ]);
    expect(shown(s)).toEqual([
      { role: "user", text: "check r1" },
      { role: "assistant", text: "Let me look." },
      {
        role: "tool_use",
        id: "t1",
        name: "read_scrollback",
        input: { session_id: "s-1", lines: 50 },
        output: "Router#",
        is_error: false,
      },
      { role: "assistant", text: "All good." },
    ]);
    expect(s.isStreaming).toBe(false);
    expect(s.streamingText).toBe("");
    expect(s.lastUsage).toEqual(usage(10, 5));
    expect(s.openCalls).toEqual({});
  });

  it("keeps the key of every earlier message while text streams in", () => {
    const before = run([
      {
        type: "loaded",
        messages: [
          { role: "user", text: "a" },
          { role: "assistant", text: "b" },
        ],
      },
    ]);
    const after = run(
      [
        { type: "sent", key: "k2", text: "c", at: 1 },
        { type: "text-delta", delta: "x" },
      ],
      before,
    );
    expect(after.messages.slice(0, 2)).toEqual(before.messages);
    // A delta leaves the list itself untouched, so memoised rows stay as they are.
    const next = chatStreamReducer(after, { type: "text-delta", delta: "y" });
    expect(next.messages).toBe(after.messages);
    expect(next.streamingText).toBe("xy");
  });

  it("names a tool whose start was never seen 'tool', without input", () => {
    const s = run([{ type: "tool-use-end", id: "lost", output: "boom", isError: true }]);
    expect(shown(s)).toEqual([
      { role: "tool_use", id: "lost", name: "tool", input: null, output: "boom", is_error: true },
    ]);
  });

  it("adds no empty assistant message when nothing streamed", () => {
    const s = run([
      { type: "sent", key: "k3", text: "hi", at: 1 },
      { type: "completed", usage: usage(1, 1), stopReason: "end_turn", rounds: 0 },
    ]);
    expect(shown(s)).toEqual([{ role: "user", text: "hi" }]);
  });

  it.each([
    ["checkpoint", { rounds: 4, tokens: 1500 }],
    ["end_turn", null],
    ["user_aborted", null],
  ])("a turn that stops for %s leaves the checkpoint %j", (stopReason, paused) => {
    const s = run([
      { type: "sent", key: "k4", text: "go", at: 1 },
      { type: "completed", usage: usage(1000, 500), stopReason, rounds: 4 },
    ]);
    expect(s.pausedAtCheckpoint).toEqual(paused);
  });

  it.each([
    ["provider_transient", null],
    ["provider", "model refused"],
  ])("an error of kind %s discards streamed text and shows %j", (kind, error) => {
    const s = run([
      { type: "sent", key: "k5", text: "go", at: 1 },
      { type: "text-delta", delta: "half a sen" },
      { type: "error", kind, message: "model refused" },
    ]);
    expect(s.error).toBe(error);
    expect(s.isStreaming).toBe(false);
    expect(shown(s)).toEqual([{ role: "user", text: "go" }]);
  });

  it("counts rounds and tokens of the running turn; a refused send leaves no message behind", () => {
    const s = run([
      { type: "sent", key: "k6", text: "go", at: 1 },
      {
        type: "iteration",
        iteration: 3,
        usage: { input_uncached: 100, input_cache_write: 20, input_cache_read: 30, output: 50 },
      },
    ]);
    expect([s.rounds, s.liveTokens]).toEqual([3, 200]);
    const refused = run([{ type: "send-failed", key: "k6", error: "offline" }], s);
    expect([refused.error, refused.isStreaming, refused.messages]).toEqual(["offline", false, []]);
    const again = run([{ type: "sent", key: "k7", text: "go", at: 2 }], refused);
    expect([again.rounds, again.liveTokens, again.error, again.isStreaming]).toEqual([0, 0, null, true]);
    expect(shown(again)).toEqual([{ role: "user", text: "go" }]);
  });

  it("ends the turn at once on cancel and drops the unflushed text", () => {
    const s = run([
      { type: "sent", key: "k8", text: "go", at: 1 },
      { type: "text-delta", delta: "par" },
      { type: "cancelled" },
    ]);
    expect([s.isStreaming, s.streamingText, s.messages.length]).toEqual([false, "", 1]);
  });
});
