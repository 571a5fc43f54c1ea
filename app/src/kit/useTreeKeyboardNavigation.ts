import { useCallback, useEffect, useState } from 'react';
import { flattenVisibleNodes } from './flattenVisibleNodes';
import type { KitTreeNode, TreeStateAccessors } from './types';

export interface TreeKeyboardNavigationOptions<N extends KitTreeNode> {
  nodes: N[];
  stateAccessors: TreeStateAccessors<N>;
  onSelect: (node: N) => void;
  onExpand: (id: string) => void;
  onDoubleClick?: (node: N) => void;
  loadChildren?: (node: N) => Promise<void>;
  setFocused: (id: string) => void;
  /** Shift+F10 or the Menu key on the focused node: the host opens the node's menu. */
  onOpenMenu?: (node: N) => void;
}

/** Expands a collapsed node, fetching its children first when they were never fetched. */
async function expandNode<N extends KitTreeNode>(
  node: N,
  accessors: TreeStateAccessors<N>,
  onExpand: (id: string) => void,
  loadChildren?: (node: N) => Promise<void>,
): Promise<void> {
  if (loadChildren && !accessors.hasLoadedChildren(node.id)) await loadChildren(node);
  onExpand(node.id);
}

/**
 * Handles one key press for the tree; returns whether the key was taken (its default
 * action must then be suppressed). State is read through the accessors at the moment of the press.
 */
export function handleTreeKey<N extends KitTreeNode>(
  key: string,
  options: TreeKeyboardNavigationOptions<N>,
): boolean {
  const { nodes, stateAccessors: acc, onSelect, onExpand, onDoubleClick, loadChildren } = options;
  const { setFocused, onOpenMenu } = options;
  const visible = flattenVisibleNodes(nodes, acc.getChildren, acc.isExpanded);
  if (visible.length === 0) return false;
  const index = visible.findIndex((node) => acc.isFocused(node.id));
  const focused = index === -1 ? undefined : visible[index];
  const last = visible.length - 1;

  switch (key) {
    case 'ArrowDown':
      setFocused(visible[index === -1 || index === last ? 0 : index + 1].id);
      return true;
    case 'ArrowUp':
      setFocused(visible[index <= 0 ? last : index - 1].id);
      return true;
    case 'Home':
      setFocused(visible[0].id);
      return true;
    case 'End':
      setFocused(visible[last].id);
      return true;
    case 'ArrowRight':
      if (!focused) return false;
      if (focused.hasChildren) {
        if (!acc.isExpanded(focused.id)) {
          // A failed fetch is the host's to report; the node then stays collapsed.
          expandNode(focused, acc, onExpand, loadChildren).catch(() => undefined);
        } else {
          const [firstChild] = acc.getChildren(focused.id);
          if (firstChild) setFocused(firstChild.id);
        }
      }
      return true;
    case 'ArrowLeft':
      if (!focused) return false;
      if (focused.hasChildren && acc.isExpanded(focused.id)) onExpand(focused.id);
      else if (index > 0) setFocused(visible[index - 1].id);
      return true;
    case 'Enter':
      if (!focused) return false;
      if (onDoubleClick) onDoubleClick(focused);
      else onSelect(focused);
      return true;
    case ' ':
      if (!focused) return false;
      onSelect(focused);
      return true;
    case 'ContextMenu':
      if (!focused || !onOpenMenu) return false;
      onOpenMenu(focused);
      return true;
    default:
      return false;
  }
}

/**
 * Keyboard navigation for a tree. Attach the returned `containerRef` to the tree's scrolling
 * container: every key press inside it, on the container or on a row, is handled here once.
 */
export function useTreeKeyboardNavigation<N extends KitTreeNode>(
  options: TreeKeyboardNavigationOptions<N>,
): { containerRef: (element: HTMLElement | null) => void } {
  const [container, setContainer] = useState<HTMLElement | null>(null);
  const {
    nodes,
    stateAccessors,
    onSelect,
    onExpand,
    onDoubleClick,
    loadChildren,
    setFocused,
    onOpenMenu,
  } = options;

  useEffect(() => {
    if (!container) return;
    const onKeyDown = (event: KeyboardEvent) => {
      // Shift+F10 is the desktop's other way of asking for the Menu key.
      const key = event.shiftKey && event.key === 'F10' ? 'ContextMenu' : event.key;
      const taken = handleTreeKey(key, {
        nodes,
        stateAccessors,
        onSelect,
        onExpand,
        onDoubleClick,
        loadChildren,
        setFocused,
        onOpenMenu,
      });
      if (!taken) return;
      event.preventDefault();
      // The menu is drawn while this key press is still under way: further up, the press would
      // count as a key pressed outside the menu, which closes it again.
      if (key === 'ContextMenu') event.stopPropagation();
    };
    container.addEventListener('keydown', onKeyDown);
    return () => container.removeEventListener('keydown', onKeyDown);
  }, [
    container,
    nodes,
    stateAccessors,
    onSelect,
    onExpand,
    onDoubleClick,
    loadChildren,
    setFocused,
    onOpenMenu,
  ]);

  const containerRef = useCallback((element: HTMLElement | null) => setContainer(element), []);
  return { containerRef };
}
