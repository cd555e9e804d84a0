import { describe, expect, it } from "vitest";
import { createAppStore } from "../stores/appStore";
import { memoryStorage } from "../test/storage";
import { notificationEntries } from "./ChatNotificationCenter";
import { apiCallProposal, commandProposal } from "../test/proposals";

function setup() {
  const store = createAppStore(memoryStorage());
  const s = () => store.getState();
  s().addChat("a", "m");
  s().addChat("b", "m");
  s().setActiveChat("a");
  const entries = () => notificationEntries(s()).map((e) => `${e.kind}:${e.chat.chatId}`);
  return { s, entries };
}

describe("the chat notification stack", () => {
  it("keeps a question for the active chat while the panel is closed and says one is waiting", () => {
    const { s, entries } = setup();
    s().setChatPendingQuestion("a", { requestId: "r1", question: "Which VRF?" });
    expect(s().chatPanelOpen).toBe(true);
    expect(entries()).toEqual([]);
    s().toggleChatPanel();
    expect(entries()).toEqual(["question:a"]);
    // Opening the panel shows the card, which still has the question.
    s().toggleChatPanel();
    expect(entries()).toEqual([]);
    expect(s().pendingQuestionByChat.a).toEqual({ requestId: "r1", question: "Which VRF?" });
  });

  it.each([
    [
      "a proposal for a chat not in view",
      (s: ReturnType<typeof setup>["s"]) => s().setChatPendingApproval("b", commandProposal("p", "b")),
      ["approval:b"],
    ],
    [
      "an API call for a chat not in view",
      (s: ReturnType<typeof setup>["s"]) => s().setChatPendingApiCall("b", apiCallProposal("p", "b")),
      ["approval:b"],
    ],
    [
      "a proposal for the active chat, whose dialog shows",
      (s: ReturnType<typeof setup>["s"]) => s().setChatPendingApproval("a", commandProposal("p", "a")),
      [],
    ],
    [
      "a question for a chat not in view",
      (s: ReturnType<typeof setup>["s"]) => s().setChatPendingQuestion("b", { requestId: "q", question: "?" }),
      ["question:b"],
    ],
    ["a finished chat not in view", (s: ReturnType<typeof setup>["s"]) => s().markChatCompleted("b"), ["complete:b"]],
  ])("lists %s", (_, act, expected) => {
    const { s, entries } = setup();
    act(s);
    expect(entries()).toEqual(expected);
  });

  it("hides completions when the preference is off, never approvals", () => {
    const { s, entries } = setup();
    s().markChatCompleted("b");
    s().setChatPendingApproval("b", commandProposal("p", "b"));
    expect(entries()).toEqual(["approval:b"]);
    s().setChatPendingApproval("b", null);
    const prefs = { ...s().preferences, notifyOnUnfocusedComplete: false };
    expect(notificationEntries({ ...s(), preferences: prefs })).toEqual([]);
  });
});
