// Backend and parser texts quote names in Markdown backticks (`host`); the
// page shows those spans as code instead of the backticks.
import { createElement, Fragment, type ReactNode } from "react";

export interface TextPiece {
  text: string;
  code: boolean;
}

/** The text cut at each pair of backticks; a backtick without its pair stays as written. */
export function splitInlineCode(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  const re = /`([^`\n]+)`/g;
  let at = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    if (m.index > at) pieces.push({ text: text.slice(at, m.index), code: false });
    pieces.push({ text: m[1]!, code: true });
    at = m.index + m[0].length;
  }
  if (at < text.length || pieces.length === 0) pieces.push({ text: text.slice(at), code: false });
  return pieces;
}

/** The text with its backtick spans as code elements; a text without any stays a plain string. */
export function withInlineCode(text: string): ReactNode {
  const pieces = splitInlineCode(text);
  if (pieces.every((p) => !p.code)) return text;
  return createElement(
    Fragment,
    null,
    ...pieces.map((p, i) =>
      p.code
        ? createElement("code", { key: i, className: "rounded bg-muted px-1 font-mono text-[0.9em]" }, p.text)
        : p.text,
    ),
  );
}
