import type { KitTreeNode } from './types';

/** One visible row of a flattened tree: the node and its depth (0 for the roots). */
export interface VisibleRow<N extends KitTreeNode> {
  node: N;
  level: number;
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
    for (const node of list) {
      rows.push({ node, level });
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
