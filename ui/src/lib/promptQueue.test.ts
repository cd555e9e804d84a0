import { describe, expect, it } from "vitest";
import { answerPrompt, enqueuePrompt } from "./promptQueue";

const p = (host: string, port: number, tag = "") => ({ host, port, tag });

describe("prompt queue", () => {
  it("keeps two hosts asking at once as two questions, answered in arrival order", () => {
    let q = enqueuePrompt([], p("r1", 22));
    q = enqueuePrompt(q, p("r2", 22));
    expect(q.map((x) => x.host)).toEqual(["r1", "r2"]);
    q = answerPrompt(q, q[0]!);
    expect(q).toEqual([p("r2", 22)]);
    expect(answerPrompt(q, p("r2", 22))).toEqual([]);
  });

  it("replaces a repeated question for the same host and port in its place", () => {
    let q = enqueuePrompt([p("r1", 22, "old"), p("r2", 22)], p("r1", 22, "new"));
    expect(q).toEqual([p("r1", 22, "new"), p("r2", 22)]);
    q = enqueuePrompt(q, p("r1", 2222));
    expect(q.length).toBe(3);
  });
});
