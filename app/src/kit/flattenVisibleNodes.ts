import type { KitTreeNode } from './types';

/**
 * One visible row of a flattened tree: the node, its depth (0 for the roots), the number of its
 * siblings (itself included) and its place among them from 1: what assistive technology reads
 * from a flat list of rows in place of nesting.
 */
export interface VisibleRow<N extends KitTreeNode> {
  node: N;
  level: number;
  setSize: number;
  posInSet: number;
}

/**
 * The rows a reader sees, depth-first with their depths: each expanded node is followed by its
 * visible children. A flat list lets a host draw only the rows in view.
 */
export function flattenVisibleRows<N extends KitTreeNode>(
  nodes: readonly N[],
  getChildren: (id: string) => readonly N[],
  isExpanded: (id: string) => boolean,
): VisibleRow<N>[] {
  const rows: VisibleRow<N>[] = [];
  const visit = (list: readonly N[], level: number) => {
    for (const [index, node] of list.entries()) {
      rows.push({ node, level, setSize: list.length, posInSet: index + 1 });
      if (node.hasChildren && isExpanded(node.id)) visit(getChildren(node.id), level + 1);
    }
  };
  visit(nodes, 0);
  return rows;
}

/** The nodes a reader sees, depth-first: each expanded node is followed by its visible children. */
export function flattenVisibleNodes<N extends KitTreeNode>(
  nodes: N[],
  getChildren: (id: string) => N[],
  isExpanded: (id: string) => boolean,
): N[] {
  return flattenVisibleRows(nodes, getChildren, isExpanded).map((row) => row.node);
}
