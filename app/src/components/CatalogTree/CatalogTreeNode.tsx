import { Badge, Tooltip } from '@mantine/core';
import { Folder } from 'lucide-react';
import { memo, useCallback, useMemo, type MouseEvent, type ReactNode } from 'react';
import { formatRowCount } from '../../format';
import { ICON_MAP } from '../../icons';
import { TreeNode, type TreeChildProps, type TreeNodeState } from '../../kit';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { useTreeStore } from '../../stores/TreeStore';
import type { ConnectionStatus, TreeNodeData } from '../../types';
import classes from './CatalogTree.module.css';

export type CatalogTreeNodeProps = TreeChildProps<TreeNodeData>;

const ROW_STYLES = {
  nodeItem: classes.nodeItem,
  selected: classes.selected,
  focused: classes.focused,
  arrow: classes.arrow,
  icon: classes.icon,
  name: classes.name,
  errorIcon: classes.errorIcon,
};

const DOT_CLASS: Record<ConnectionStatus, string> = {
  connected: classes.dotConnected,
  connecting: classes.dotConnecting,
  disconnected: classes.dotDisconnected,
  error: classes.dotError,
};

const ROW_CLASS: Record<ConnectionStatus, string> = {
  connected: classes.rowLive,
  connecting: classes.rowLive,
  disconnected: classes.rowIdle,
  error: classes.rowError,
};

function renderBadge(node: TreeNodeData, status: ConnectionStatus | undefined): ReactNode {
  if (node.type === 'server' && status === 'connecting') {
    return (
      <Badge size="xs" variant="light" color="yellow">
        connecting...
      </Badge>
    );
  }
  if (node.type === 'category' && node.itemCount > 0) {
    return (
      <Badge size="xs" variant="light" color="gray">
        {node.itemCount}
      </Badge>
    );
  }
  if (node.type === 'queryEditor') {
    return (
      <Badge size="xs" variant="light" color="gray">
        {`${node.queryCount}/${node.maxQueries}`}
      </Badge>
    );
  }
  return null;
}

/** The short text at a row's right end, or null. */
function rowMetaText(node: TreeNodeData): { text: string; dirty?: boolean } | null {
  switch (node.type) {
    case 'query':
      return node.isDirty ? { text: '●', dirty: true } : null;
    case 'column':
      return node.isPrimaryKey ? { text: 'PK' } : null;
    case 'table':
      return node.rowCount > 0 ? { text: formatRowCount(node.rowCount) } : null;
    case 'function':
      return node.target.returnType !== '' ? { text: `→ ${node.target.returnType}` } : null;
    case 'index':
      return node.target.isUnique ? { text: 'UNIQUE' } : null;
    case 'user':
      return node.target.isSuperuser ? { text: 'superuser' } : null;
    default:
      return null;
  }
}

function renderMeta(node: TreeNodeData): ReactNode {
  const found = rowMetaText(node);
  if (!found) return null;
  const className = found.dirty ? `${classes.meta} ${classes.dirty}` : classes.meta;
  return <span className={className}>{found.text}</span>;
}

/**
 * One row of the catalogue tree, drawn without its child rows: the tree lays out its visible rows
 * as one flat list, so that only the rows in view are drawn. It watches only its own entries of the tree state (and, for a
 * server, its own connection status), so a change elsewhere does not draw it again.
 */
function CatalogTreeNodeInner(props: CatalogTreeNodeProps) {
  const { node, onContextMenu } = props;
  const id = node.id;
  const isExpanded = useTreeStore((s) => s.expanded[id] ?? false);
  const isSelected = useTreeStore((s) => s.selectedId === id);
  const isFocused = useTreeStore((s) => s.focusedId === id);
  const isLoading = useTreeStore((s) => s.loading[id] ?? false);
  const error = useTreeStore((s) => s.errors[id] ?? null);
  const hasLoadedChildren = useTreeStore((s) => Object.hasOwn(s.loadedChildren, id));
  const status = useConnectionStore((s) =>
    node.type === 'server'
      ? (s.connectionStates[node.serverId]?.status ?? 'disconnected')
      : undefined,
  );
  // Why a server is not connected (a failed connect, a session that could not be opened again).
  const reason = useConnectionStore((s) =>
    node.type === 'server' && status === 'error'
      ? s.connectionStates[node.serverId]?.errorMessage
      : undefined,
  );

  const state = useMemo<TreeNodeState>(
    () => ({ isExpanded, isSelected, isFocused, isLoading, error, hasLoadedChildren }),
    [isExpanded, isSelected, isFocused, isLoading, error, hasLoadedChildren],
  );

  const prefix = useCallback(
    () =>
      status && (
        <Tooltip label={reason ? `${status}: ${reason}` : status}>
          <span className={`${classes.statusDot} ${DOT_CLASS[status]}`} data-status={status} />
        </Tooltip>
      ),
    [status, reason],
  );
  const badge = useCallback((n: TreeNodeData) => renderBadge(n, status), [status]);
  const rowClass = useCallback(() => (status ? ROW_CLASS[status] : undefined), [status]);

  const handleContextMenu = (event: MouseEvent) => {
    // The innermost row wins; the web view's own menu never shows.
    event.preventDefault();
    event.stopPropagation();
    onContextMenu?.(event, node);
  };

  return (
    <div className={classes.rowWrap} onContextMenu={handleContextMenu}>
      <TreeNode
        {...props}
        state={state}
        iconMap={ICON_MAP}
        styles={ROW_STYLES}
        FallbackIcon={Folder}
        renderPrefix={status ? prefix : undefined}
        renderBadge={badge}
        renderMeta={renderMeta}
        getNodeClassName={rowClass}
      />
    </div>
  );
}

export const CatalogTreeNode = memo(CatalogTreeNodeInner);
