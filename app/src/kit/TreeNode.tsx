import { Loader, Text, Tooltip } from '@mantine/core';
import { ChevronDown, ChevronRight, CircleAlert, Folder, type LucideIcon } from 'lucide-react';
import { memo, type MouseEvent, type ReactNode } from 'react';
import classes from './TreeNode.module.css';
import type { KitTreeNode, TreeIconMap, TreeNodeState, TreeNodeStyles } from './types';

/** What the host's list gives each row. */
export interface TreeChildProps<N extends KitTreeNode> {
  node: N;
  /** Depth from 0 for the roots. */
  level: number;
  /** The number of the row's siblings (itself included) and its place among them from 1. */
  setSize?: number;
  posInSet?: number;
  onSelect: (node: N) => void;
  onExpand: (id: string) => void;
  onDoubleClick?: (node: N) => void;
  onContextMenu?: (event: MouseEvent, node: N) => void;
  loadChildren?: (node: N) => Promise<void>;
}

export interface TreeNodeProps<N extends KitTreeNode> extends TreeChildProps<N> {
  state: TreeNodeState;
  iconMap: TreeIconMap;
  /** The host's look of the row's parts. */
  styles: TreeNodeStyles;
  renderPrefix?: (node: N) => ReactNode;
  renderBadge?: (node: N) => ReactNode;
  renderMeta?: (node: N) => ReactNode;
  getNodeClassName?: (node: N) => string | undefined;
  FallbackIcon?: LucideIcon;
}

const INDENT_PX = 16;
const BASE_PADDING_PX = 4;

function TreeNodeInner<N extends KitTreeNode>(props: TreeNodeProps<N>) {
  const {
    node,
    level,
    setSize,
    posInSet,
    state,
    iconMap,
    styles,
    onSelect,
    onExpand,
    onDoubleClick,
    loadChildren,
    renderPrefix,
    renderBadge,
    renderMeta,
    getNodeClassName,
    FallbackIcon = Folder,
  } = props;
  const { isExpanded, isSelected, isFocused, isLoading, error } = state;

  const Icon = (node.icon ? iconMap[node.icon] : undefined) ?? iconMap[node.type] ?? FallbackIcon;

  const handleClick = (event: MouseEvent) => {
    event.stopPropagation();
    onSelect(node);
  };

  const handleArrowClick = async (event: MouseEvent) => {
    event.stopPropagation();
    if (!node.hasChildren) return;
    if (!isExpanded && !state.hasLoadedChildren && loadChildren) {
      try {
        await loadChildren(node);
      } catch {
        // The host reports its own fetch failures; the node stays collapsed.
        return;
      }
    }
    onExpand(node.id);
  };

  const handleDoubleClick = (event: MouseEvent) => {
    event.stopPropagation();
    onDoubleClick?.(node);
  };

  const className = [
    styles.nodeItem,
    isSelected && styles.selected,
    isFocused && styles.focused,
    getNodeClassName?.(node),
  ]
    .filter(Boolean)
    .join(' ');

  let arrow: ReactNode = null;
  // Light enough to stand out on the tree's dark rows, hovered and selected ones included.
  if (isLoading) arrow = <Loader size={14} color="blue.4" />;
  else if (node.hasChildren)
    arrow = isExpanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />;

  return (
    <div
      role="treeitem"
      aria-level={level + 1}
      aria-setsize={setSize}
      aria-posinset={posInSet}
      aria-expanded={node.hasChildren ? isExpanded : undefined}
      aria-selected={isSelected}
      data-selected={isSelected || undefined}
      data-focused={isFocused || undefined}
      tabIndex={-1}
      className={className}
      // The indentation is the row's depth, which no class can know.
      style={{ paddingLeft: level * INDENT_PX + BASE_PADDING_PX }}
      onClick={handleClick}
      onDoubleClick={handleDoubleClick}
    >
      <span
        className={`${classes.box} ${styles.arrow}`}
        data-testid="tree-node-arrow"
        data-hidden={(!isLoading && !node.hasChildren) || undefined}
        onClick={handleArrowClick}
      >
        {arrow}
      </span>
      {renderPrefix?.(node)}
      <span className={`${classes.box} ${styles.icon}`}>
        <Icon size={14} aria-hidden />
      </span>
      <Tooltip label={node.name} openDelay={500}>
        <Text size="xs" truncate="end" className={`${classes.name} ${styles.name}`}>
          {node.name}
        </Text>
      </Tooltip>
      {renderBadge?.(node)}
      {renderMeta?.(node)}
      {error && (
        <Tooltip label={error}>
          <span className={`${classes.error} ${styles.errorIcon}`}>
            <CircleAlert size={12} aria-label={error} />
          </span>
        </Tooltip>
      )}
    </div>
  );
}

/** One tree row of a host that lays its rows out flat; drawn again only when its props change. */
export const TreeNode = memo(TreeNodeInner) as typeof TreeNodeInner;
