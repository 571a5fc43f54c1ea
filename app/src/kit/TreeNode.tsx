import { Box, Loader, Text, Tooltip } from '@mantine/core';
import { ChevronDown, ChevronRight, CircleAlert, Folder, type LucideIcon } from 'lucide-react';
import {
  memo,
  type ComponentType,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
} from 'react';
import type { KitTreeNode, TreeIconMap, TreeNodeState, TreeNodeStyles } from './types';

/** What each child row receives from its parent row. */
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
  state: TreeNodeState<N>;
  iconMap: TreeIconMap;
  styles?: TreeNodeStyles;
  renderPrefix?: (node: N) => ReactNode;
  renderBadge?: (node: N) => ReactNode;
  renderMeta?: (node: N) => ReactNode;
  getNodeClassName?: (node: N) => string | undefined;
  FallbackIcon?: LucideIcon;
  NodeComponent?: ComponentType<TreeChildProps<N>>;
}

const INDENT_PX = 16;
const BASE_PADDING_PX = 4;

// The same base look the catalogue's style sheet gives, for hosts without a class set.
const INLINE = {
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 4,
    paddingTop: 4,
    paddingBottom: 4,
    paddingRight: 8,
    margin: '1px 4px',
    borderRadius: 'var(--mantine-radius-sm)',
    minHeight: 26,
    cursor: 'pointer',
    transition: 'background-color 0.1s',
    userSelect: 'none',
  },
  selected: { backgroundColor: 'rgba(59, 130, 246, 0.15)' },
  focused: {
    outline: '2px solid var(--mantine-color-blue-6)',
    outlineOffset: -2,
  },
  focusedOnly: { backgroundColor: 'var(--mantine-color-dark-5)' },
  arrow: { color: 'var(--mantine-color-gray-6)' },
  icon: { color: 'var(--mantine-color-gray-5)' },
  name: { color: 'var(--mantine-color-gray-1)' },
  errorIcon: { color: 'var(--mantine-color-red-6)' },
} satisfies Record<string, CSSProperties>;

const BOX_16: CSSProperties = {
  width: 16,
  height: 16,
  flexShrink: 0,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
};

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
    onContextMenu,
    loadChildren,
    renderPrefix,
    renderBadge,
    renderMeta,
    getNodeClassName,
    FallbackIcon = Folder,
    NodeComponent,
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

  const className = styles
    ? [
        styles.nodeItem,
        isSelected && styles.selected,
        isFocused && styles.focused,
        getNodeClassName?.(node),
      ]
        .filter(Boolean)
        .join(' ')
    : getNodeClassName?.(node) || undefined;

  const paddingLeft = level * INDENT_PX + BASE_PADDING_PX;
  const rowStyle: CSSProperties = styles
    ? { paddingLeft }
    : {
        ...INLINE.row,
        ...(isSelected ? INLINE.selected : undefined),
        ...(isFocused ? INLINE.focused : undefined),
        ...(isFocused && !isSelected ? INLINE.focusedOnly : undefined),
        paddingLeft,
      };

  let arrow: ReactNode = null;
  // Light enough to stand out on the tree's dark rows, hovered and selected ones included.
  if (isLoading) arrow = <Loader size={14} color="blue.4" />;
  else if (node.hasChildren)
    arrow = isExpanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />;

  return (
    <>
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
        style={rowStyle}
        onClick={handleClick}
        onDoubleClick={handleDoubleClick}
      >
        <span
          className={styles?.arrow}
          data-testid="tree-node-arrow"
          style={{
            ...BOX_16,
            ...(styles ? undefined : INLINE.arrow),
            visibility: isLoading || node.hasChildren ? 'visible' : 'hidden',
          }}
          onClick={handleArrowClick}
        >
          {arrow}
        </span>
        {renderPrefix?.(node)}
        <span className={styles?.icon} style={{ ...BOX_16, ...(styles ? undefined : INLINE.icon) }}>
          <Icon size={14} aria-hidden />
        </span>
        <Tooltip label={node.name} openDelay={500}>
          <Text
            size="xs"
            truncate="end"
            className={styles?.name}
            style={{ flex: 1, minWidth: 0, ...(styles ? undefined : INLINE.name) }}
          >
            {node.name}
          </Text>
        </Tooltip>
        {renderBadge?.(node)}
        {renderMeta?.(node)}
        {error && (
          <Tooltip label={error}>
            <span
              className={styles?.errorIcon}
              style={{ display: 'flex', ...(styles ? undefined : INLINE.errorIcon) }}
            >
              <CircleAlert size={12} aria-label={error} />
            </span>
          </Tooltip>
        )}
      </div>
      {/* A host that lays its rows out flat draws the children itself: no empty group. */}
      {NodeComponent && node.hasChildren && isExpanded && (
        <Box role="group" className={styles?.children}>
          {state.children.map((child, index) => (
            <NodeComponent
              key={child.id}
              node={child}
              level={level + 1}
              setSize={state.children.length}
              posInSet={index + 1}
              onSelect={onSelect}
              onExpand={onExpand}
              onDoubleClick={onDoubleClick}
              onContextMenu={onContextMenu}
              loadChildren={loadChildren}
            />
          ))}
        </Box>
      )}
    </>
  );
}

/** One tree row and, while expanded, its child rows; drawn again only when its props change. */
export const TreeNode = memo(TreeNodeInner) as typeof TreeNodeInner;
