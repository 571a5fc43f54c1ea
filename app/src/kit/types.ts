import type { LucideIcon } from 'lucide-react';

/** The fields of a tree node the kit reads; hosts may pass richer records. */
export interface KitTreeNode {
  id: string;
  name: string;
  type: string;
  icon?: string;
  hasChildren: boolean;
}

export interface TreeNodeState {
  isExpanded: boolean;
  isSelected: boolean;
  isFocused: boolean;
  isLoading: boolean;
  error: string | null;
  hasLoadedChildren: boolean;
}

/** Reads a node's state by id at the moment it is needed. */
export interface TreeStateAccessors<N extends KitTreeNode = KitTreeNode> {
  isExpanded(id: string): boolean;
  isSelected(id: string): boolean;
  isFocused(id: string): boolean;
  isLoading(id: string): boolean;
  getError(id: string): string | null;
  getChildren(id: string): N[];
  hasLoadedChildren(id: string): boolean;
}

export interface ContextMenuItem {
  id: string;
  label: string;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
}

export type TreeIconMap = Record<string, LucideIcon>;

/** Class names by role for `TreeNode`. */
export interface TreeNodeStyles {
  nodeItem: string;
  selected: string;
  focused: string;
  arrow: string;
  icon: string;
  name: string;
  errorIcon: string;
}
