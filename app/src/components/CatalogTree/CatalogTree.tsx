import { useCallback, useEffect, useMemo, useState, type MouseEvent } from 'react';
import {
  ContextMenu,
  FixedHeightList,
  flattenVisibleRows,
  TreePanel,
  useTreeKeyboardNavigation,
  type ContextMenuItem,
  type TreeStateAccessors,
  type VisibleRow,
} from '../../kit';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { openNodeTab } from '../../stores/tabActions';
import { NO_CHILDREN, useTreeStore } from '../../stores/TreeStore';
import type { TreeNodeData } from '../../types';
import { CatalogTreeNode } from './CatalogTreeNode';
import { getContextMenuItems } from './contextMenu';
import { loadChildren } from '../../stores/treeActions';
import { serverNode } from '../../treeNodes';

export interface CatalogTreeProps {
  onAddServer: () => void;
  onEditServer: (serverId: string) => void;
}

// A row's 26 px and its 1 px margins above and below; rows hold one line of text.
const ROW_HEIGHT = 28;
const rowKey = (row: VisibleRow<TreeNodeData>) => row.node.id;

/** Throws for a fetch whose answer was dropped, so that the kit does not expand the node. */
async function loadForKit(node: TreeNodeData): Promise<void> {
  if (!(await loadChildren(node))) throw new Error('superseded');
}

// The tree state read at the moment of a key press, as the keyboard navigation wants it.
const accessors: TreeStateAccessors<TreeNodeData> = {
  isExpanded: (id) => useTreeStore.getState().isExpanded(id),
  isSelected: (id) => useTreeStore.getState().isSelected(id),
  isFocused: (id) => useTreeStore.getState().isFocused(id),
  isLoading: (id) => useTreeStore.getState().isLoading(id),
  getError: (id) => useTreeStore.getState().getError(id),
  getChildren: (id) => useTreeStore.getState().getChildren(id),
  hasLoadedChildren: (id) => useTreeStore.getState().hasLoadedChildren(id),
};

const setFocused = (id: string) => useTreeStore.getState().setFocused(id);
const toggleExpanded = (id: string) => useTreeStore.getState().toggleExpanded(id);

async function selectNode(node: TreeNodeData) {
  const tree = useTreeStore.getState();
  tree.setSelected(node.id);
  tree.setFocused(node.id);
  if (!node.hasChildren) return;
  if (!tree.isExpanded(node.id) && !tree.hasLoadedChildren(node.id)) {
    // A dropped answer leaves the node as it is; the newer fetch expands it.
    if (!(await loadChildren(node))) return;
  }
  useTreeStore.getState().toggleExpanded(node.id);
}

interface OpenMenu {
  x: number;
  y: number;
  items: ContextMenuItem[];
  /** The row the menu belongs to, which gets the focus back. */
  row: HTMLElement | null;
  fromKeyboard: boolean;
}

/** The sidebar: saved servers and, under each connected one, its catalogue. */
export function CatalogTree({ onAddServer, onEditServer }: CatalogTreeProps) {
  const servers = useConnectionStore((s) => s.servers);
  const connectionStates = useConnectionStore((s) => s.connectionStates);
  const expanded = useTreeStore((s) => s.expanded);
  const loadedChildren = useTreeStore((s) => s.loadedChildren);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);

  const roots = useMemo(
    () => servers.map((server) => serverNode(server, connectionStates[server.id]?.status)),
    [servers, connectionStates],
  );
  const rows = useMemo(
    () =>
      flattenVisibleRows<TreeNodeData>(
        roots,
        (id) => loadedChildren[id] ?? NO_CHILDREN,
        (id) => expanded[id] ?? false,
      ),
    [roots, loadedChildren, expanded],
  );

  // Keyboard focus may move to a row outside the drawn window: the list scrolls to it.
  const focusedId = useTreeStore((s) => s.focusedId);
  const focusedIndex = useMemo(
    () => rows.findIndex((row) => row.node.id === focusedId),
    [rows, focusedId],
  );

  // A clicked row holds the input focus; once keys move the mark far enough, that row is no
  // longer drawn and its focus would be lost with it. The tree's container takes it over instead.
  useEffect(() => {
    if (!scroller) return;
    const keepFocus = (event: KeyboardEvent) => {
      if (event.target !== scroller) scroller.focus({ preventScroll: true });
    };
    scroller.addEventListener('keydown', keepFocus, true);
    return () => scroller.removeEventListener('keydown', keepFocus, true);
  }, [scroller]);

  const onDoubleClick = useCallback(
    (node: TreeNodeData) => {
      if (node.target) openNodeTab(node);
      else if (node.type === 'server' && !node.isConnected) {
        onEditServer(node.serverId);
      }
    },
    [onEditServer],
  );

  const onContextMenu = useCallback(
    (event: MouseEvent, node: TreeNodeData) =>
      setMenu({
        x: event.clientX,
        y: event.clientY,
        items: getContextMenuItems(node, { onEditServer }),
        row: (event.target as Element).closest<HTMLElement>('[role="treeitem"]'),
        fromKeyboard: false,
      }),
    [onEditServer],
  );

  // From the keyboard the menu opens under the marked row, which the tree keeps drawn.
  const onOpenMenu = useCallback(
    (node: TreeNodeData) => {
      const row = scroller?.querySelector<HTMLElement>('[role="treeitem"][data-focused]') ?? null;
      const rect = (row ?? scroller)?.getBoundingClientRect();
      setMenu({
        x: rect?.left ?? 0,
        y: rect?.bottom ?? 0,
        items: getContextMenuItems(node, { onEditServer }),
        row,
        fromKeyboard: true,
      });
    },
    [scroller, onEditServer],
  );

  const { containerRef } = useTreeKeyboardNavigation({
    nodes: roots,
    stateAccessors: accessors,
    onSelect: selectNode,
    onExpand: toggleExpanded,
    onDoubleClick,
    loadChildren: loadForKit,
    setFocused,
    onOpenMenu,
  });
  const attachContainer = useCallback(
    (element: HTMLDivElement | null) => {
      containerRef(element);
      setScroller(element);
    },
    [containerRef],
  );

  const renderRow = useCallback(
    (row: VisibleRow<TreeNodeData>) => (
      <CatalogTreeNode
        node={row.node}
        level={row.level}
        setSize={row.setSize}
        posInSet={row.posInSet}
        onSelect={selectNode}
        onExpand={toggleExpanded}
        onDoubleClick={onDoubleClick}
        onContextMenu={onContextMenu}
        loadChildren={loadForKit}
      />
    ),
    [onDoubleClick, onContextMenu],
  );

  return (
    <TreePanel
      title="Database"
      isEmpty={servers.length === 0}
      emptyMessage="No servers configured"
      emptyActionLabel="Add your first server"
      onAdd={onAddServer}
      addTitle="Add Server"
      containerRef={attachContainer}
      contextMenu={
        menu && (
          <ContextMenu
            x={menu.x}
            y={menu.y}
            items={menu.items}
            onClose={() => setMenu(null)}
            returnFocusTo={menu.row}
            focusFirstItem={menu.fromKeyboard}
          />
        )
      }
    >
      {scroller && (
        <FixedHeightList
          scroller={scroller}
          items={rows}
          rowHeight={ROW_HEIGHT}
          getKey={rowKey}
          renderItem={renderRow}
          keepInView={focusedIndex}
        />
      )}
    </TreePanel>
  );
}
