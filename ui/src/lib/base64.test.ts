import { describe, expect, it } from "vitest";
import { decodeBase64, decodeBase64Here, encodeBase64Unpadded, textToBase64 } from "./base64";

const bytes = (...b: number[]) => Uint8Array.from(b);

describe("Base64", () => {
  it.each<[string, Uint8Array]>([
    ["", bytes()],
    ["YQ", bytes(97)],
    ["YQ==", bytes(97)],
    ["YWI", bytes(97, 98)],
    ["YWI=", bytes(97, 98)],
    ["YWJj", bytes(97, 98, 99)],
    ["4oKs", bytes(0xe2, 0x82, 0xac)],
    ["AP8", bytes(0, 255)],
    ["+/8", bytes(0xfb, 0xff)],
    ["YWJjZGVm", bytes(97, 98, 99, 100, 101, 102)],
    ["YWJjZA", bytes(97, 98, 99, 100)],
  ])("decodes %j", (text, expected) => {
    expect(decodeBase64(text)).toEqual(expected);
    expect(decodeBase64Here(text)).toEqual(expected);
  });

  it.each(["Y", "Y===", "YQ!=", "ä", "YWJj!WJj", "YWJjYW\u0100j", "YWJjY", " YQ", "YW Jj", "YQ\n"])(
    "refuses %j",
    (text) => {
      expect(decodeBase64(text)).toBeNull();
      expect(decodeBase64Here(text)).toBeNull();
    },
  );

  it("encodes without padding and round-trips every length", () => {
    expect(textToBase64("a")).toBe("YQ");
    expect(textToBase64("€")).toBe("4oKs");
    for (let n = 0; n < 70; n++) {
      const data = Uint8Array.from({ length: n }, (_, i) => (i * 37 + n) & 0xff);
      const text = encodeBase64Unpadded(data);
      expect(text).not.toContain("=");
      expect(text).toBe(Buffer.from(data).toString("base64").replace(/=+$/, ""));
      expect(decodeBase64(text)).toEqual(data);
      expect(decodeBase64Here(text)).toEqual(data);
    }
  });
});
