// What the catalogue tree does with the back end and the stores: fetching a node's children and
// the actions of its context menu. Views call these; they never call the back end themselves.
import {
  disconnect,
  getTableColumns,
  listFunctions,
  listIndexes,
  listSchemas,
  listTables,
  listUsers,
} from '../api/commands';
import { failureText } from '../failure';
import { nodeIds } from '../nodeIds';
import { appLog } from './ActivityLogStore';
import { useConnectionStore } from './ConnectionStore';
import { forgetPassword } from './credentialActions';
import { useNoticeStore } from './NoticeStore';
import { useQueryStore } from './QueryStore';
import { useTabStore } from './TabStore';
import { useTreeStore } from './TreeStore';
import type { TreeNodeData, TreeNodeOf } from '../types';
import {
  columnNode,
  functionNode,
  indexNode,
  queryEditorNode,
  queryNode,
  schemaCategoryNodes,
  schemaNode,
  schemasCategoryNode,
  tableNode,
  userNode,
  usersCategoryNode,
} from '../treeNodes';

async function fetchServerChildren(serverId: string): Promise<TreeNodeData[]> {
  const { schemas } = await listSchemas(serverId);
  const { users } = await listUsers(serverId);
  const queries = useQueryStore.getState();
  return [
    queryEditorNode(
      serverId,
      queries.getQueriesForServer(serverId).length,
      queries.maxQueriesPerServer,
    ),
    schemasCategoryNode(serverId, schemas.filter((schema) => !schema.isSystem).length),
    usersCategoryNode(serverId, users.length),
  ];
}

async function fetchSchemaChildren(serverId: string, schemaName: string): Promise<TreeNodeData[]> {
  const { tables } = await listTables(schemaName, serverId);
  const { functions } = await listFunctions(schemaName, serverId);
  const { indexes } = await listIndexes(schemaName, undefined, serverId);
  return schemaCategoryNodes(serverId, schemaName, {
    tables: tables.filter((table) => table.schemaName === schemaName).length,
    views: 0,
    functions: functions.length,
    indexes: indexes.length,
  });
}

async function fetchCategoryChildren(node: TreeNodeOf<'category'>): Promise<TreeNodeData[]> {
  const serverId = node.serverId;
  switch (node.category) {
    case 'schemas': {
      const { schemas } = await listSchemas(serverId);
      return schemas
        .filter((schema) => !schema.isSystem)
        .map((schema) => schemaNode(serverId, schema));
    }
    case 'tables': {
      const { schemaName } = node;
      const { tables } = await listTables(schemaName, serverId);
      return tables
        .filter((table) => table.schemaName === schemaName)
        .map((table) => tableNode(serverId, table));
    }
    case 'functions': {
      const { schemaName } = node;
      const { functions } = await listFunctions(schemaName, serverId);
      return functions.map((fn) => functionNode(serverId, schemaName, fn));
    }
    case 'indexes': {
      const { schemaName } = node;
      const { indexes } = await listIndexes(schemaName, undefined, serverId);
      return indexes.map((index) => indexNode(serverId, schemaName, index));
    }
    case 'users': {
      const { users } = await listUsers(serverId);
      return users.map((user) => userNode(serverId, user));
    }
    case 'views':
      // Views are not listed by the back end.
      return [];
  }
}

function queryNodes(serverId: string, dirtyQueryId?: string): TreeNodeData[] {
  return useQueryStore
    .getState()
    .getQueriesForServer(serverId)
    .map((doc) => queryNode(serverId, doc, doc.id === dirtyQueryId));
}

/** The children of a node, fetched from the back end; names come from the node's own fields. */
function fetchChildren(node: TreeNodeData): Promise<TreeNodeData[]> {
  const serverId = node.serverId;
  switch (node.type) {
    case 'server':
      return fetchServerChildren(serverId);
    case 'schema':
      return fetchSchemaChildren(serverId, node.schemaName);
    case 'category':
      return fetchCategoryChildren(node);
    case 'table': {
      const { schemaName, tableName } = node.target;
      return getTableColumns(schemaName, tableName, serverId).then(({ columns }) =>
        columns.map((column) => columnNode(serverId, schemaName, tableName, column)),
      );
    }
    case 'queryEditor':
      return Promise.resolve(queryNodes(serverId));
    default:
      return Promise.resolve([]);
  }
}

/**
 * Fetches a node's children into the tree state. Resolves true when its answer was applied
 * (children or error mark); false when it was dropped because a newer fetch of the node began
 * or the server was disconnected or reconnected meanwhile.
 */
export async function loadChildren(node: TreeNodeData): Promise<boolean> {
  const tree = useTreeStore.getState();
  const ticket = tree.beginLoad(node.id, node.serverId);
  tree.setLoading(node.id, true);
  tree.setError(node.id, null);
  let children: TreeNodeData[] | undefined;
  let failure: unknown;
  try {
    children = await fetchChildren(node);
  } catch (caught) {
    failure = caught;
  }
  if (!tree.isCurrentLoad(ticket)) return false;
  if (children) {
    tree.setChildren(node.id, children);
  } else {
    const message = failureText(failure, 'Failed to load');
    tree.setError(node.id, message);
    appLog.error(`Failed to load ${node.type}: ${node.name}`, {
      details: message,
      category: 'tree',
    });
  }
  tree.setLoading(node.id, false);
  return true;
}

/**
 * Ends the server's connection; the page changes only once the back end has answered. A refusal
 * leaves the server connected and tells the user why, in a notice and in the log.
 */
export async function disconnectServer(serverId: string): Promise<void> {
  try {
    await disconnect(serverId);
  } catch (failure) {
    console.error('Failed to disconnect:', failure);
    const name = useConnectionStore.getState().getServerById(serverId)?.name ?? serverId;
    const message = failureText(failure, 'Failed to disconnect');
    appLog.error(`Failed to disconnect from ${name}`, { details: message, category: 'connection' });
    useNoticeStore.getState().show(`Still connected to ${name}`, message);
    return;
  }
  const connections = useConnectionStore.getState();
  // Removed meanwhile: no state to bring back for it.
  if (!connections.getServerById(serverId)) return;
  connections.updateConnectionStatus(serverId, 'disconnected');
}

/**
 * Removes a saved server (after its confirmation) with its stored password. Its session is ended
 * whatever status the tree shows: a lost one, or one kept through a failed connect, would
 * otherwise stay open on the server, transaction and locks included, with no way left to reach it.
 */
export async function removeServer(serverId: string): Promise<void> {
  if (useConnectionStore.getState().getServerById(serverId)?.hasStoredCredential) {
    void forgetPassword(serverId);
  }
  try {
    await disconnect(serverId);
  } catch {
    // The server goes anyway.
  }
  useTabStore.getState().closeTabsForServer(serverId);
  useConnectionStore.getState().removeServer(serverId);
}

/** A new query document for the server, listed (marked unsaved) and opened as a tab. */
export function createQueryDocument(serverId: string): void {
  const queries = useQueryStore.getState();
  if (!queries.canCreateQuery(serverId)) return;
  const doc = queries.createQuery(serverId);
  if (!doc) return;
  useTreeStore.getState().setChildren(nodeIds.queryEditor(serverId), queryNodes(serverId, doc.id));
  useTabStore.getState().openTab(queryNode(serverId, doc, false));
}

/** Deletes a query document (after its confirmation); an open tab of it stays. */
export function deleteQueryDocument(serverId: string, queryId: string): void {
  useQueryStore.getState().deleteQuery(serverId, queryId);
  useTreeStore.getState().setChildren(nodeIds.queryEditor(serverId), queryNodes(serverId));
}
