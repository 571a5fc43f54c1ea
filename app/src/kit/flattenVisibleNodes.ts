import type { KitTreeNode } from './types';

/** The nodes a reader sees, depth-first: each expanded node is followed by its visible children. */
export function flattenVisibleNodes<N extends KitTreeNode>(
  nodes: N[],
  getChildren: (id: string) => N[],
  isExpanded: (id: string) => boolean,
): N[] {
  const visible: N[] = [];
  const visit = (list: N[]) => {
    for (const node of list) {
      visible.push(node);
      if (node.hasChildren && isExpanded(node.id)) visit(getChildren(node.id));
    }
  };
  visit(nodes);
  return visible;
}
