import { describe, expect, it } from "vitest";
import { freshAfterReplay } from "./useSessionOutput";

const bytes = (text: string) => new TextEncoder().encode(text);
const text = (b: Uint8Array | null) => (b === null ? null : new TextDecoder().decode(b));

describe("freshAfterReplay", () => {
  // A replay of the session's output up to mark 100; live chunks marked by their end.
  it.each([
    ["a chunk the replay holds whole", "abcd", 90, null],
    ["a chunk that ends where the replay ends", "abcd", 100, null],
    ["a chunk that straddles the replay's end", "abcd", 102, "cd"],
    ["a chunk that begins where the replay ends", "abcd", 104, "abcd"],
    ["a chunk after a gap", "abcd", 200, "abcd"],
  ])("%s", (_, chunk, end, want) => {
    expect(text(freshAfterReplay(bytes(chunk), end, 100))).toBe(want);
  });
});
