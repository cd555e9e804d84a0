// The pane tree of a split terminal tab: leaves are panes, splits lay their
// children side by side ("row") or stacked ("col").

export type PaneLayout =
  { type: "leaf"; sessionId: string } | { type: "split"; dir: "row" | "col"; children: PaneLayout[] };

export const leaf = (sessionId: string): PaneLayout => ({ type: "leaf", sessionId });

export function layoutLeaves(node: PaneLayout): string[] {
  return node.type === "leaf" ? [node.sessionId] : node.children.flatMap(layoutLeaves);
}

export const layoutContains = (node: PaneLayout, id: string) => layoutLeaves(node).includes(id);

/** The tree without the leaf; splits left empty go, a split with one child stays. */
export function removeLeaf(node: PaneLayout, id: string): PaneLayout | null {
  if (node.type === "leaf") return node.sessionId === id ? null : node;
  const children = node.children.map((c) => removeLeaf(c, id)).filter((c): c is PaneLayout => c !== null);
  return children.length === 0 ? null : { ...node, children };
}

export function replaceLeaf(node: PaneLayout, from: string, to: string): PaneLayout {
  if (node.type === "leaf") return node.sessionId === from ? leaf(to) : node;
  return { ...node, children: node.children.map((c) => replaceLeaf(c, from, to)) };
}

/** The pane that takes over when a leaf goes: its predecessor, else the first one left. */
export function neighbourAfterRemoval(layout: PaneLayout, id: string): string | null {
  const leaves = layoutLeaves(layout);
  const at = leaves.indexOf(id);
  const remaining = leaves.filter((l) => l !== id);
  if (remaining.length === 0) return null;
  const before = at > 0 ? leaves[at - 1] : undefined;
  return before !== undefined && remaining.includes(before) ? before : remaining[0]!;
}

/** The subtree placed next to the target pane; same-direction neighbours stay one flat list. */
export function insertSubtree(
  node: PaneLayout,
  target: string,
  subtree: PaneLayout,
  dir: "row" | "col",
  before: boolean,
): PaneLayout {
  if (node.type === "leaf") {
    if (node.sessionId !== target) return node;
    return { type: "split", dir, children: before ? [subtree, node] : [node, subtree] };
  }
  const at = node.children.findIndex((c) => c.type === "leaf" && c.sessionId === target);
  if (node.dir === dir && at >= 0) {
    const children = [...node.children];
    children.splice(before ? at : at + 1, 0, subtree);
    return { ...node, children };
  }
  return { ...node, children: node.children.map((c) => insertSubtree(c, target, subtree, dir, before)) };
}
