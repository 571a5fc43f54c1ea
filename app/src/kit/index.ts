export { Button, type ButtonProps, type ButtonVariant } from './Button';
export { IconButton, type IconButtonProps } from './IconButton';
export { ContextMenu, type ContextMenuProps } from './ContextMenu';
export { EmptyState, type EmptyStateProps } from './EmptyState';
export { flattenVisibleNodes, flattenVisibleRows, type VisibleRow } from './flattenVisibleNodes';
export { TreeNode, type TreeChildProps, type TreeNodeProps } from './TreeNode';
export { TreePanel, type TreePanelProps } from './TreePanel';
export * from './types';
export {
  handleTreeKey,
  useTreeKeyboardNavigation,
  type TreeKeyboardNavigationOptions,
} from './useTreeKeyboardNavigation';
export { FixedHeightList, type FixedHeightListProps } from './FixedHeightList';
export { DataGrid, type DataGridClassNames, type DataGridProps } from './DataGrid';
