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
import { openNodeTab } from './tabActions';
import { useTabStore } from './TabStore';
import { useTransactionStore } from './TransactionStore';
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

type ListOutcome =
  { status: 'loaded'; previous: readonly TreeNodeData[] } | { status: 'failed' | 'dropped' };

/** Fetches one node's children into the tree state, or marks the node with the failure. */
async function loadList(node: TreeNodeData): Promise<ListOutcome> {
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
  if (!tree.isCurrentLoad(ticket)) return { status: 'dropped' };
  const previous = tree.getChildren(node.id);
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
  return children ? { status: 'loaded', previous } : { status: 'failed' };
}

/** The ids of the nodes and of every node listed beneath them in the loaded lists. */
function withListedBeneath(ids: readonly string[]): string[] {
  const loaded = useTreeStore.getState().loadedChildren;
  const out: string[] = [];
  const visit = (id: string) => {
    out.push(id);
    for (const child of loaded[id] ?? []) visit(child.id);
  };
  ids.forEach(visit);
  return out;
}

/**
 * Fetches a node's children into the tree state, then every list open beneath it, so that a
 * refresh shows the catalogue as it is now with what was expanded still expanded. A node no longer
 * listed is forgotten with everything beneath it; a list loaded under a closed node is dropped, to
 * be fetched when it is opened. Resolves true when the node's own answer was applied (children or
 * error mark); false when it was dropped because a newer fetch of the node began or the server was
 * disconnected or reconnected meanwhile.
 */
export async function loadChildren(node: TreeNodeData): Promise<boolean> {
  const outcome = await loadList(node);
  if (outcome.status !== 'loaded') return outcome.status === 'failed';
  const tree = useTreeStore.getState();
  const children = tree.getChildren(node.id);
  const listed = new Set(children.map((child) => child.id));
  const gone = outcome.previous.filter((child) => !listed.has(child.id));
  tree.forgetNodes(withListedBeneath(gone.map((child) => child.id)));
  const isOpen = (child: TreeNodeData) => child.hasChildren && tree.isExpanded(child.id);
  const closed = children.filter((child) => !isOpen(child) && tree.hasLoadedChildren(child.id));
  tree.dropLists(withListedBeneath(closed.map((child) => child.id)));
  await Promise.all(children.filter(isOpen).map(loadChildren));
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
  useTransactionStore.getState().setTransactionStatus(serverId, 'idle');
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
  useTransactionStore.getState().setTransactionStatus(serverId, 'idle');
  useConnectionStore.getState().removeServer(serverId);
}

/** A new query document for the server, listed (marked unsaved) and opened as a tab. */
export function createQueryDocument(serverId: string): void {
  const queries = useQueryStore.getState();
  if (!queries.canCreateQuery(serverId)) return;
  const doc = queries.createQuery(serverId);
  if (!doc) return;
  useTreeStore.getState().setChildren(nodeIds.queryEditor(serverId), queryNodes(serverId, doc.id));
  openNodeTab(queryNode(serverId, doc, false));
}

/** Deletes a query document (after its confirmation); an open tab of it stays. */
export function deleteQueryDocument(serverId: string, queryId: string): void {
  useQueryStore.getState().deleteQuery(serverId, queryId);
  useTreeStore.getState().setChildren(nodeIds.queryEditor(serverId), queryNodes(serverId));
}
