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
} from '../../api/commands';
import { failureText } from '../../failure';
import { nodeIds } from '../../nodeIds';
import { appLog } from '../../stores/ActivityLogStore';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { forgetPassword } from '../../stores/credentialActions';
import { useQueryStore } from '../../stores/QueryStore';
import { useTabStore } from '../../stores/TabStore';
import { useTreeStore } from '../../stores/TreeStore';
import type { ConnectionState, TreeNodeData } from '../../types';
import {
  columnNode,
  functionNode,
  indexNode,
  metaText,
  nodeServerId,
  queryEditorNode,
  queryNode,
  schemaCategoryNodes,
  schemaNode,
  schemasCategoryNode,
  tableNode,
  userNode,
  usersCategoryNode,
} from './treeNodes';

async function fetchServerChildren(sid: string): Promise<TreeNodeData[]> {
  const { schemas } = await listSchemas(sid);
  const { users } = await listUsers(sid);
  const queries = useQueryStore.getState();
  return [
    queryEditorNode(sid, queries.getQueriesForInstance(sid).length, queries.maxQueriesPerInstance),
    schemasCategoryNode(sid, schemas.filter((schema) => !schema.isSystem).length),
    usersCategoryNode(sid, users.length),
  ];
}

async function fetchSchemaChildren(sid: string, schemaName: string): Promise<TreeNodeData[]> {
  const { tables } = await listTables(schemaName, sid);
  const { functions } = await listFunctions(schemaName, sid);
  const { indexes } = await listIndexes(schemaName, undefined, sid);
  return schemaCategoryNodes(sid, schemaName, {
    tables: tables.filter((table) => table.schemaName === schemaName).length,
    views: 0,
    functions: functions.length,
    indexes: indexes.length,
  });
}

async function fetchCategoryChildren(sid: string, node: TreeNodeData): Promise<TreeNodeData[]> {
  const schemaName = metaText(node, 'schemaName');
  switch (metaText(node, 'categoryType')) {
    case 'schemas': {
      const { schemas } = await listSchemas(sid);
      return schemas.filter((schema) => !schema.isSystem).map((schema) => schemaNode(sid, schema));
    }
    case 'tables': {
      const { tables } = await listTables(schemaName, sid);
      return tables
        .filter((table) => table.schemaName === schemaName)
        .map((table) => tableNode(sid, table));
    }
    case 'functions': {
      const { functions } = await listFunctions(schemaName, sid);
      return functions.map((fn) => functionNode(sid, schemaName, fn));
    }
    case 'indexes': {
      const { indexes } = await listIndexes(schemaName, undefined, sid);
      return indexes.map((index) => indexNode(sid, schemaName, index));
    }
    case 'users': {
      const { users } = await listUsers(sid);
      return users.map((user) => userNode(sid, user));
    }
    default:
      // Views are not listed by the back end.
      return [];
  }
}

function queryNodes(sid: string, dirtyQueryId?: string): TreeNodeData[] {
  return useQueryStore
    .getState()
    .getQueriesForInstance(sid)
    .map((doc) => queryNode(sid, doc, doc.id === dirtyQueryId));
}

/** The children of a node, fetched from the back end; names come from the node's metadata. */
function fetchChildren(node: TreeNodeData): Promise<TreeNodeData[]> {
  const sid = nodeServerId(node);
  switch (node.type) {
    case 'server':
      return fetchServerChildren(sid);
    case 'schema':
      return fetchSchemaChildren(sid, metaText(node, 'schemaName'));
    case 'category':
      return fetchCategoryChildren(sid, node);
    case 'table': {
      const [schemaName, tableName] = [metaText(node, 'schemaName'), metaText(node, 'tableName')];
      return getTableColumns(schemaName, tableName, sid).then(({ columns }) =>
        columns.map((column) => columnNode(sid, schemaName, tableName, column)),
      );
    }
    case 'queryEditor':
      return Promise.resolve(queryNodes(sid));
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
  const ticket = tree.beginLoad(node.id, nodeServerId(node));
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

/** Ends the server's connection; the page changes only once the back end has answered. */
export async function disconnectServer(serverId: string): Promise<void> {
  try {
    await disconnect(serverId);
  } catch (failure) {
    console.error('Failed to disconnect:', failure);
    return;
  }
  const connections = useConnectionStore.getState();
  // Removed meanwhile: no state to bring back for it.
  if (!connections.getServerById(serverId)) return;
  connections.updateConnectionStatus(serverId, 'disconnected');
  useTreeStore.getState().clearServerData(serverId);
}

/**
 * Removes a saved server (after its confirmation), disconnecting it first when connected; its
 * stored password goes with it.
 */
export async function removeServer(serverId: string, isConnected: boolean): Promise<void> {
  if (useConnectionStore.getState().getServerById(serverId)?.hasStoredCredential) {
    void forgetPassword(serverId);
  }
  if (isConnected) {
    try {
      await disconnect(serverId);
    } catch {
      // The server goes anyway.
    }
  }
  useTabStore.getState().closeTabsForInstance(serverId);
  useConnectionStore.getState().removeServer(serverId);
  useTreeStore.getState().clearServerData(serverId);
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

/** A name between double quotes, each double quote inside it doubled. */
export function quoteIdentifier(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

function qualifiedTable(node: TreeNodeData): string {
  return `${quoteIdentifier(metaText(node, 'schemaName'))}.${quoteIdentifier(metaText(node, 'tableName'))}`;
}

export function selectStatement(node: TreeNodeData): string {
  return `SELECT * FROM ${qualifiedTable(node)} LIMIT 100;`;
}

export function insertStatement(node: TreeNodeData): string {
  return `INSERT INTO ${qualifiedTable(node)} (column1, column2) VALUES (value1, value2);`;
}

/** Writes to the clipboard; a failed write goes unreported. */
export function copyText(text: string): void {
  navigator.clipboard?.writeText(text).catch(() => undefined);
}

/** Servers whose loaded catalogue is to be forgotten: just disconnected, or connected anew. */
export function serversToForget(
  previous: Record<string, ConnectionState>,
  next: Record<string, ConnectionState>,
): string[] {
  return Object.values(next)
    .filter(({ serverId, status }) => {
      const before = previous[serverId]?.status;
      return before !== status && (status === 'disconnected' || status === 'connected');
    })
    .map((state) => state.serverId);
}
