// Find and replace over the text of a paste under review: the search, the
// current match, the replacements and their undo.
import { useMemo, useState } from "react";
import { findMatches, pushUndo, replaceAll, replaceOne, stepIndex, type Match } from "./pasteReview";

/** A match to select in the text; `seq` makes selecting the same match again a change. */
export interface MatchToSelect {
  match: Match;
  seq: number;
}

export function usePasteFind(text: string, setText: (text: string) => void) {
  const [find, setFindText] = useState("");
  const [replacement, setReplacement] = useState("");
  const [matchCase, setMatchCase] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [index, setIndex] = useState(0);
  const [navigated, setNavigated] = useState(false);
  const [undo, setUndo] = useState<string[]>([]);
  const [select, setSelect] = useState<MatchToSelect | null>(null);

  const options = { matchCase, wholeWord };
  const matches = useMemo(() => findMatches(text, find, { matchCase, wholeWord }), [text, find, matchCase, wholeWord]);
  const current = matches.length === 0 ? -1 : Math.min(index, matches.length - 1);

  const resetSearch = () => {
    setIndex(0);
    setNavigated(false);
  };
  const selectNext = (match: Match | undefined) => setSelect((s) => (match ? { match, seq: (s?.seq ?? 0) + 1 } : null));

  return {
    find,
    replacement,
    matchCase,
    wholeWord,
    index,
    matches,
    current,
    canUndo: undo.length > 0,
    select,
    /** Forgets the search, the replacements and their undo: a new paste starts afresh. */
    reset() {
      setFindText("");
      setReplacement("");
      setMatchCase(false);
      setWholeWord(false);
      resetSearch();
      setUndo([]);
      setSelect(null);
    },
    setFind(value: string) {
      setFindText(value);
      resetSearch();
    },
    setReplacement,
    toggleMatchCase() {
      setMatchCase(!matchCase);
      resetSearch();
    },
    toggleWholeWord() {
      setWholeWord(!wholeWord);
      resetSearch();
    },
    go(step: 1 | -1) {
      if (matches.length === 0) return;
      const next = stepIndex(index, matches.length, step, navigated);
      setIndex(next);
      setNavigated(true);
      selectNext(matches[next]);
    },
    replace() {
      if (current < 0) return;
      setUndo((u) => pushUndo(u, text));
      const r = replaceOne(text, matches, current, replacement, find, options);
      setText(r.text);
      setIndex(r.index);
      setNavigated(true);
      selectNext(findMatches(r.text, find, options)[r.index]);
    },
    replaceAll() {
      if (matches.length === 0) return;
      setUndo((u) => pushUndo(u, text));
      setText(replaceAll(text, matches, replacement));
      resetSearch();
      setSelect(null);
    },
    undo() {
      if (undo.length === 0) return;
      setText(undo[undo.length - 1]!);
      setUndo(undo.slice(0, -1));
      resetSearch();
      setSelect(null);
    },
  };
}

export type PasteFind = ReturnType<typeof usePasteFind>;
