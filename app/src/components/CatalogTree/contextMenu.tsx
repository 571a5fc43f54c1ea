import { Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import type { ContextMenuItem } from '../../kit';
import { rollbackNote } from '../../leaveQuestions';
import { transactionOf, useTransactionStore } from '../../stores/TransactionStore';
import { copyToClipboard } from '../../stores/clipboard';
import { useQueryStore } from '../../stores/QueryStore';
import { openNodeTab } from '../../stores/tabActions';
import type { TreeNodeData, TreeNodeOf } from '../../types';
import {
  createQueryDocument,
  deleteQueryDocument,
  disconnectServer,
  loadChildren,
  removeServer,
} from '../../stores/treeActions';
import { askBeforeSessionEnds } from '../LeaveQuestion/askToLeave';
import { insertStatement, selectStatement } from './statements';

export interface ContextMenuHandlers {
  onEditServer: (serverId: string) => void;
}

function confirmRemove(node: TreeNodeOf<'server'>) {
  const { isConnected } = node;
  const rollback = rollbackNote(
    node.name,
    transactionOf(useTransactionStore.getState(), node.serverId),
  );
  modals.openConfirmModal({
    title: `Remove "${node.name}"?`,
    children: (
      <Stack gap="xs">
        <Text size="sm">
          {isConnected
            ? 'This will disconnect and remove the server configuration.'
            : 'This will remove the server configuration.'}
        </Text>
        {rollback !== null && <Text size="sm">{rollback}</Text>}
      </Stack>
    ),
    labels: { confirm: 'Remove', cancel: 'Cancel' },
    confirmProps: { color: 'red' },
    onConfirm: () => void removeServer(node.serverId),
  });
}

/** Disconnects, asking first while the server's session is inside a transaction block. */
async function confirmDisconnect(node: TreeNodeOf<'server'>) {
  if (!(await askBeforeSessionEnds(node.serverId, 'disconnect'))) return;
  await disconnectServer(node.serverId);
}

function confirmDelete(node: TreeNodeOf<'query'>) {
  modals.openConfirmModal({
    title: `Delete "${node.name}"?`,
    children: <Text size="sm">This will permanently delete this query.</Text>,
    labels: { confirm: 'Delete', cancel: 'Cancel' },
    confirmProps: { color: 'red' },
    onConfirm: () => deleteQueryDocument(node.serverId, node.target.queryId),
  });
}

/** "New Query" or "Create Query", disabled with the maximum once the server has that many. */
function newQueryItem(serverId: string, label: string): ContextMenuItem {
  const queries = useQueryStore.getState();
  const full = !queries.canCreateQuery(serverId);
  return {
    id: 'new-query',
    label: full ? `${label} (max ${queries.maxQueriesPerServer})` : label,
    disabled: full,
    onClick: () => createQueryDocument(serverId),
  };
}

/** The entries of a node's context menu, by its kind. */
export function getContextMenuItems(
  node: TreeNodeData,
  { onEditServer }: ContextMenuHandlers,
): ContextMenuItem[] {
  const { serverId } = node;
  const open = () => openNodeTab(node);
  const refresh: ContextMenuItem = {
    id: 'refresh',
    label: 'Refresh',
    onClick: () => void loadChildren(node),
  };
  const item = (id: string, label: string, onClick = open): ContextMenuItem => ({
    id,
    label,
    onClick,
  });

  switch (node.type) {
    case 'server': {
      const edit = item('edit', 'Edit Server', () => onEditServer(serverId));
      const remove: ContextMenuItem = {
        id: 'remove',
        label: 'Remove Server',
        danger: true,
        onClick: () => confirmRemove(node),
      };
      if (!node.isConnected) {
        return [item('connect', 'Connect', () => onEditServer(serverId)), edit, remove];
      }
      return [
        item('disconnect', 'Disconnect', () => void confirmDisconnect(node)),
        newQueryItem(serverId, 'New Query'),
        refresh,
        edit,
        remove,
      ];
    }
    case 'schema':
    case 'category':
      return [refresh];
    case 'table':
      return [
        item('view-data', 'View Data'),
        item('view-structure', 'View Structure'),
        item(
          'generate-select',
          'Generate SELECT',
          () => void copyToClipboard(selectStatement(node)),
        ),
        item(
          'generate-insert',
          'Generate INSERT',
          () => void copyToClipboard(insertStatement(node)),
        ),
      ];
    case 'function':
      return [item('view-definition', 'View Definition'), item('execute', 'Execute')];
    case 'index':
      return [item('view-definition', 'View Definition')];
    case 'user':
      return [item('view-details', 'View Details')];
    case 'query':
      return [
        item('open', 'Open'),
        // Renaming is not offered yet: the entry only closes the menu.
        item('rename', 'Rename', () => undefined),
        { id: 'delete', label: 'Delete', danger: true, onClick: () => confirmDelete(node) },
      ];
    case 'queryEditor':
      return [newQueryItem(serverId, 'Create Query'), refresh];
    default:
      return [];
  }
}
