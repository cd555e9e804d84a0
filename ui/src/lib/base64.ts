// Output and input bytes of terminal sessions travel as Base64 whose "="
// padding may be missing; they are decoded straight into bytes.

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Every UTF-16 code unit, so that a lookup needs no range check.
const VALUE = new Int16Array(65536).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) VALUE[ALPHABET.charCodeAt(i)] = i;

// The engine's own decoder where it has one (Uint8Array.fromBase64). It also
// skips white space, which is not Base64 here, so text with any goes to ours.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64?.bind(
  Uint8Array,
);
const WHITE_SPACE = /[\t\n\f\r ]/;

/** The bytes of standard Base64 with or without padding; null when it is not Base64. */
export function decodeBase64(text: string): Uint8Array | null {
  if (nativeFromBase64 && !WHITE_SPACE.test(text)) {
    try {
      return nativeFromBase64(text);
    } catch {
      // Refused; ours decides (it takes a padding the engine's may not).
    }
  }
  return decodeBase64Here(text);
}

/** decodeBase64 without the engine's decoder. */
export function decodeBase64Here(text: string): Uint8Array | null {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 61 /* = */) end--;
  if (text.length - end > 2 || end % 4 === 1) return null;
  const out = new Uint8Array(Math.floor((end * 3) / 4));
  const whole = end - (end % 4);
  let o = 0;
  // Four characters make three bytes; a character outside the alphabet makes the sum negative.
  for (let i = 0; i < whole; i += 4) {
    const a = VALUE[text.charCodeAt(i)]!;
    const b = VALUE[text.charCodeAt(i + 1)]!;
    const c = VALUE[text.charCodeAt(i + 2)]!;
    const d = VALUE[text.charCodeAt(i + 3)]!;
    if ((a | b | c | d) < 0) return null;
    const n = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = n >> 16;
    out[o++] = (n >> 8) & 0xff;
    out[o++] = n & 0xff;
  }
  let acc = 0;
  let bits = 0;
  for (let i = whole; i < end; i++) {
    const v = VALUE[text.charCodeAt(i)]!;
    if (v < 0) return null;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  return out;
}

/** Standard Base64 of the bytes, without the trailing "=" padding. */
export function encodeBase64Unpadded(bytes: Uint8Array): string {
  let out = "";
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out += ALPHABET[n >> 18]! + ALPHABET[(n >> 12) & 63]! + ALPHABET[(n >> 6) & 63]! + ALPHABET[n & 63]!;
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const n = bytes[i]! << 16;
    out += ALPHABET[n >> 18]! + ALPHABET[(n >> 12) & 63]!;
  } else if (rest === 2) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8);
    out += ALPHABET[n >> 18]! + ALPHABET[(n >> 12) & 63]! + ALPHABET[(n >> 6) & 63]!;
  }
  return out;
}

const encoder = new TextEncoder();

/** A text as the unpadded Base64 of its UTF-8 bytes. */
export function textToBase64(text: string): string {
  return encodeBase64Unpadded(encoder.encode(text));
}
