import { describe, expect, it } from "vitest";
import { formatRelativeAge } from "./relativeAge";

const now = new Date("2025-03-10T12:00:00Z");
const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000).toISOString();

describe("formatRelativeAge", () => {
  it.each<[string, string]>([
    [ago(0), "0s ago"],
    [ago(59), "59s ago"],
    [ago(90), "1m ago"],
    [ago(3599), "59m ago"],
    [ago(3600), "1h ago"],
    [ago(86_399), "23h ago"],
    [ago(86_400 * 6), "6d ago"],
    [ago(86_400 * 8), "2025-03-02"],
    [new Date(now.getTime() + 5000).toISOString(), "0s ago"],
    ["not a time", "not a time"],
  ])("%s", (time, text) => expect(formatRelativeAge(time, now)).toBe(text));
});
