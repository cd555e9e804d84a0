// The decisions of the paste review: which pastes need it, how many lines a
// text has, and find and replace over the text being reviewed.

/** A paste holding a carriage return or line feed would run several commands. */
export const needsReview = (text: string) => /[\r\n]/.test(text);

/** Lines as an editor counts them: pieces between CR LF, CR or LF, a final line break ending the last line rather than starting another; an empty text has none. */
export function lineCount(text: string): number {
  if (text === "") return 0;
  return text.replace(/(\r\n|\r|\n)$/, "").split(/\r\n|\r|\n/).length;
}

export interface Match {
  start: number;
  end: number;
}

export interface FindOptions {
  matchCase: boolean;
  wholeWord: boolean;
}

const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_]/.test(c);

/** Non-overlapping literal matches, left to right. */
export function findMatches(text: string, find: string, o: FindOptions): Match[] {
  if (find === "") return [];
  const escaped = find.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const re = new RegExp(escaped, o.matchCase ? "g" : "gi");
  const out: Match[] = [];
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    const start = m.index;
    const end = start + m[0].length;
    if (o.wholeWord && (isWordChar(text[start - 1]) || isWordChar(text[end]))) continue;
    out.push({ start, end });
  }
  return out;
}

export function counterText(find: string, matches: readonly Match[], index: number): string {
  if (find === "") return "";
  if (matches.length === 0) return "No matches";
  return `${Math.min(index, matches.length - 1) + 1} of ${matches.length}`;
}

/** The next (step 1) or previous (−1) match index; the first move only selects the current one. */
export function stepIndex(index: number, count: number, step: 1 | -1, navigated: boolean): number {
  if (count === 0) return 0;
  const current = Math.min(index, count - 1);
  if (!navigated) return current;
  return (current + step + count) % count;
}

/** The text with one match replaced, and the index of the match to show next. */
export function replaceOne(
  text: string,
  matches: readonly Match[],
  index: number,
  replacement: string,
  find: string,
  o: FindOptions,
): { text: string; index: number } {
  const m = matches[Math.min(index, matches.length - 1)];
  if (!m) return { text, index };
  const next = text.slice(0, m.start) + replacement + text.slice(m.end);
  const after = findMatches(next, find, o);
  const from = m.start + replacement.length;
  const found = after.findIndex((x) => x.start >= from);
  return { text: next, index: found < 0 ? 0 : found };
}

export function replaceAll(text: string, matches: readonly Match[], replacement: string): string {
  let out = "";
  let at = 0;
  for (const m of matches) {
    out += text.slice(at, m.start) + replacement;
    at = m.end;
  }
  return out + text.slice(at);
}

export const UNDO_LIMIT = 20;

/** The undo stack with one more text, the oldest dropped beyond the limit. */
export function pushUndo(stack: readonly string[], text: string): string[] {
  const next = [...stack, text];
  return next.length > UNDO_LIMIT ? next.slice(next.length - UNDO_LIMIT) : next;
}
