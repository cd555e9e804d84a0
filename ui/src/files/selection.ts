// A pane's row selection: a set of names and the anchor of range selections.

export interface RowSelection {
  names: ReadonlySet<string>;
  anchor: string | null;
}

export const noSelection: RowSelection = { names: new Set(), anchor: null };

/** The selection after a click on `name`, with the modifier held, over the rows in shown order. */
export function clickRow(
  sel: RowSelection,
  shown: readonly string[],
  name: string,
  mod: { shift: boolean; toggle: boolean },
): RowSelection {
  if (mod.shift && sel.anchor !== null && shown.includes(sel.anchor)) {
    const a = shown.indexOf(sel.anchor);
    const b = shown.indexOf(name);
    const [lo, hi] = a < b ? [a, b] : [b, a];
    return { names: new Set(shown.slice(lo, hi + 1)), anchor: sel.anchor };
  }
  if (mod.toggle) {
    const names = new Set(sel.names);
    if (names.has(name)) names.delete(name);
    else names.add(name);
    return { names, anchor: name };
  }
  return { names: new Set([name]), anchor: name };
}

/** The selection reduced to the rows shown, in their order. */
export function selectedNames(sel: RowSelection, shown: readonly string[]): string[] {
  return shown.filter((n) => sel.names.has(n));
}
