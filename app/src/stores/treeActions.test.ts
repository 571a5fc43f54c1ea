import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nodeIds } from '../nodeIds';
import { useAppActivityLog } from './ActivityLogStore';
import { useConnectionStore } from './ConnectionStore';
import { useNoticeStore } from './NoticeStore';
import { useQueryStore } from './QueryStore';
import { useTabStore } from './TabStore';
import { useTreeStore } from './TreeStore';
import { commandsSent, deferred, installBridge } from '../test/fakeBridge';
import type { TreeNodeData } from '../types';
import {
  createQueryDocument,
  deleteQueryDocument,
  disconnectServer,
  loadChildren,
  removeServer,
} from './treeActions';
import { columnInfo, LOCAL_SERVER, resetPageStores, tableInfo } from '../test/catalogue';
import { serverNode, tableNode } from '../treeNodes';

const CATALOGUE = {
  db_list_schemas: () => ({
    schemas: [
      { name: 'public', isSystem: false, tableCount: 2 },
      { name: 'pg_catalog', isSystem: true, tableCount: 60 },
      { name: 'a:b', isSystem: false, tableCount: 1 },
    ],
  }),
  db_list_users: () => ({
    users: [
      {
        name: 'postgres',
        isSuperuser: true,
        canLogin: true,
        canCreateDb: true,
        canCreateRole: true,
        memberOf: [],
      },
    ],
  }),
  db_list_tables: (args: Record<string, unknown>) => ({
    tables:
      args.schemaName === 'a:b'
        ? [tableInfo('a:b', 'x')]
        : // a table of another schema in the answer is not listed
          [
            tableInfo('public', 'orders', 1200),
            tableInfo('public', 'items'),
            tableInfo('other', 'x'),
          ],
  }),
  db_list_functions: () => ({
    functions: [
      {
        schemaName: 'public',
        functionName: 'f',
        arguments: '',
        returnType: 'integer',
        language: 'sql',
      },
      {
        schemaName: 'public',
        functionName: 'f',
        arguments: 'a integer',
        returnType: 'integer',
        language: 'sql',
      },
    ],
  }),
  db_list_indexes: () => ({ indexes: [] }),
  db_get_table_columns: () => ({
    columns: [columnInfo('id', 'integer', true), columnInfo('note', 'text')],
    primaryKeyColumns: ['id'],
  }),
  db_disconnect: () => ({ success: true }),
};

let serverId: string;
const tree = () => useTreeStore.getState();
const names = (id: string) =>
  tree()
    .getChildren(id)
    .map((n) => n.name);
const ids = (id: string) =>
  tree()
    .getChildren(id)
    .map((n) => n.id);

function connectedServerNode(): TreeNodeData {
  const config = useConnectionStore.getState().getServerById(serverId)!;
  return serverNode(config, 'connected');
}

/** Loads a path of nodes, each found among its parent's children by name. */
async function open(...path: string[]): Promise<TreeNodeData> {
  let node = connectedServerNode();
  await loadChildren(node);
  for (const name of path) {
    const next = tree()
      .getChildren(node.id)
      .find((child) => child.name === name);
    if (!next) throw new Error(`no child ${name} under ${node.id}: ${names(node.id).join(', ')}`);
    node = next;
    await loadChildren(node);
  }
  return node;
}

beforeEach(() => {
  resetPageStores();
  serverId = useConnectionStore.getState().addServer(LOCAL_SERVER);
  useConnectionStore.getState().updateConnectionStatus(serverId, 'connected');
});
afterEach(() => {
  delete window.__SONDREL__;
  vi.restoreAllMocks();
});

describe('loadChildren', () => {
  it('builds each level of the catalogue with its labels and counts', async () => {
    installBridge(CATALOGUE);
    useQueryStore.getState().createQuery(serverId);
    const serverNode = nodeIds.server(serverId);
    await open();
    expect(names(serverNode)).toEqual(['Query Editor (1/10)', 'Schemas (2)', 'Users (1)']);

    await open('Schemas (2)');
    expect(names(nodeIds.schemas(serverId))).toEqual(['public', 'a:b']);
    await open('Schemas (2)', 'public');
    expect(names(nodeIds.schema(serverId, 'public'))).toEqual([
      'Tables (2)',
      'Views (leer)',
      'Functions (2)',
      'Indexes (leer)',
    ]);
    const tables = await open('Schemas (2)', 'public', 'Tables (2)');
    expect(names(tables.id)).toEqual(['orders', 'items']);
    await open('Schemas (2)', 'public', 'Tables (2)', 'orders');
    expect(names(nodeIds.table(serverId, 'public', 'orders'))).toEqual([
      'id: integer (PK)',
      'note: text',
    ]);

    const functions = await open('Schemas (2)', 'public', 'Functions (2)');
    expect(names(functions.id)).toEqual(['f()', 'f(a integer)']);
    expect(ids(functions.id)[0]).toBe(`function:${serverId}:public:f:0`);
    expect(new Set(ids(functions.id)).size).toBe(2);

    await open('Query Editor (1/10)');
    expect(names(nodeIds.queryEditor(serverId))).toEqual(['Query 1']);
  });

  it('sends the names the node carries, so a name holding ":" reaches the back end whole', async () => {
    const invoke = installBridge(CATALOGUE);
    const tables = await open('Schemas (2)', 'a:b', 'Tables (1)');
    expect(invoke).toHaveBeenLastCalledWith('db_list_tables', { schemaName: 'a:b', serverId });
    expect(ids(tables.id)).toEqual([nodeIds.table(serverId, 'a:b', 'x')]);
    expect(tables.id).toBe(`category:${serverId}:a%3Ab:tables`);
  });

  it('marks a failed fetch, logs it and keeps the earlier children', async () => {
    const answers: (() => unknown)[] = [
      CATALOGUE.db_list_schemas,
      () => Promise.reject('Query failed: db error'),
    ];
    installBridge({ ...CATALOGUE, db_list_schemas: () => answers.shift()!() });
    const node = connectedServerNode();
    await loadChildren(node);
    const before = tree().getChildren(node.id);
    expect(await loadChildren(node)).toBe(true);
    expect(tree().getChildren(node.id)).toBe(before);
    expect(tree().getError(node.id)).toBe('Failed to load: Query failed: db error');
    expect(tree().isLoading(node.id)).toBe(false);
    expect(useAppActivityLog.getState().entries.at(-1)).toMatchObject({
      level: 'error',
      message: 'Failed to load server: Local',
      details: 'Failed to load: Query failed: db error',
      category: 'tree',
    });
  });

  it('drops an answer that a newer fetch of the node overtook', async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first.promise, second.promise];
    installBridge({ db_get_table_columns: () => answers.shift() });
    const node = tableNode(serverId, tableInfo('public', 'orders'));
    const column = (name: string) => ({
      columns: [columnInfo(name, 'text')],
      primaryKeyColumns: [],
    });
    const older = loadChildren(node);
    const newer = loadChildren(node);
    second.resolve(column('new'));
    expect(await newer).toBe(true);
    first.resolve(column('old'));
    expect(await older).toBe(false);
    expect(names(node.id)).toEqual(['new: text']);
    expect(tree().isLoading(node.id)).toBe(false);
  });

  it('drops an answer that arrives after its server was disconnected', async () => {
    const answer = deferred<unknown>();
    installBridge({ ...CATALOGUE, db_list_schemas: () => answer.promise });
    const node = connectedServerNode();
    const pending = loadChildren(node);
    await disconnectServer(serverId);
    answer.resolve(CATALOGUE.db_list_schemas());
    expect(await pending).toBe(false);
    expect(tree().hasLoadedChildren(node.id)).toBe(false);
    expect(tree().loading).toEqual({});
  });
});

describe('Refresh', () => {
  /** A catalogue the test changes between fetches, as statements run in the editor would. */
  function liveCatalogue() {
    const db = {
      schemas: ['public', 'scratch'],
      tables: { public: ['orders', 'items', 'old'], scratch: ['t'] } as Record<string, string[]>,
      ordersColumns: ['id'],
    };
    const invoke = installBridge({
      ...CATALOGUE,
      db_list_schemas: () => ({
        schemas: db.schemas.map((name) => ({ name, isSystem: false, tableCount: 0 })),
      }),
      db_list_tables: (args) => ({
        tables: (db.tables[args.schemaName as string] ?? []).map((t) =>
          tableInfo(args.schemaName as string, t),
        ),
      }),
      db_get_table_columns: () => ({
        columns: db.ordersColumns.map((c) => columnInfo(c, 'integer')),
        primaryKeyColumns: [],
      }),
    });
    return { db, invoke };
  }

  /** Opens a path of nodes as a click does: fetched, then expanded. */
  async function expand(...path: string[]): Promise<TreeNodeData> {
    let node = connectedServerNode();
    for (const name of ['', ...path]) {
      if (name) {
        const next = tree()
          .getChildren(node.id)
          .find((child) => child.name === name);
        if (!next) throw new Error(`no child ${name}: ${names(node.id).join(', ')}`);
        node = next;
      }
      if (!tree().hasLoadedChildren(node.id)) await loadChildren(node);
      tree().setExpanded(node.id, true);
    }
    return node;
  }

  const public_ = () => nodeIds.schema(serverId, 'public');
  const publicTables = () => nodeIds.category(serverId, 'public', 'tables');
  const orders = () => nodeIds.table(serverId, 'public', 'orders');

  it.each([
    ['the server', () => connectedServerNode(), ['public', 'scratch']],
    ['the schema', () => tree().getChildren(nodeIds.schemas(serverId))[0], ['public']],
    ['the Tables row', () => tree().getChildren(public_())[0], ['public']],
  ])(
    'on %s reloads every open list beneath it and keeps what is expanded',
    async (_, refreshed, schemasListed) => {
      const { db, invoke } = liveCatalogue();
      await expand('Schemas (2)', 'public', 'Tables (3)', 'orders');
      await expand('Schemas (2)', 'scratch', 'Tables (1)');
      const expandedBefore = { ...tree().expanded };
      // "items" dropped, "old" renamed
      db.tables.public = ['orders', 'renamed'];
      db.ordersColumns = ['id', 'added'];
      invoke.mockClear();

      await loadChildren(refreshed());
      expect(names(publicTables())).toEqual(['orders', 'renamed']);
      expect(names(orders())).toEqual(['id: integer', 'added: integer']);
      expect(tree().expanded).toEqual(expandedBefore);
      expect(Object.values(tree().errors).filter(Boolean)).toEqual([]);
      expect(Object.values(tree().loading).filter(Boolean)).toEqual([]);
      // Only the lists beneath the refreshed node are fetched.
      const tablesOf = invoke.mock.calls
        .filter(([command]) => command === 'db_list_tables')
        .map(([, args]) => args?.schemaName);
      expect(new Set(tablesOf)).toEqual(new Set(schemasListed));
    },
  );

  it('forgets a schema that was dropped, without fetching its lists, and drops closed lists', async () => {
    const { db, invoke } = liveCatalogue();
    await expand('Schemas (2)', 'scratch', 'Tables (1)', 't');
    await expand('Schemas (2)', 'public', 'Tables (3)', 'orders');
    // Loaded, then closed: fetched again only when opened.
    tree().setExpanded(publicTables(), false);
    tree().setSelected(nodeIds.table(serverId, 'scratch', 't'));
    db.schemas = ['public'];
    db.tables.public = ['orders'];
    invoke.mockClear();

    await loadChildren(connectedServerNode());
    expect(names(nodeIds.schemas(serverId))).toEqual(['public']);
    const left = Object.keys({ ...tree().expanded, ...tree().loadedChildren });
    expect(left.filter((id) => id.includes('scratch'))).toEqual([]);
    expect(tree().selectedId).toBeNull();
    expect(commandsSent(invoke)).not.toContain('db_get_table_columns');
    expect(tree().hasLoadedChildren(publicTables())).toBe(false);
    expect(tree().hasLoadedChildren(orders())).toBe(false);
    expect(tree().isExpanded(orders())).toBe(true);
    expect(useAppActivityLog.getState().entries).toEqual([]);

    // Opening the closed list fetches it, and the table still open beneath it.
    await loadChildren(tree().getChildren(public_())[0]);
    expect(names(publicTables())).toEqual(['orders']);
    expect(names(orders())).toEqual(['id: integer']);
  });

  it('goes no deeper when the node itself fails to load; the open lists stay', async () => {
    const { invoke } = liveCatalogue();
    await expand('Schemas (2)', 'public', 'Tables (3)');
    const before = { ...tree().loadedChildren };
    invoke.mockImplementation(async () => {
      throw 'Query failed: connection closed';
    });
    invoke.mockClear();
    await loadChildren(connectedServerNode());
    expect(commandsSent(invoke)).toEqual(['db_list_schemas']);
    expect(tree().loadedChildren).toEqual(before);
    expect(useAppActivityLog.getState().entries).toHaveLength(1);
  });
});

describe('server actions', () => {
  it('Disconnect marks the server disconnected and forgets its catalogue, tabs stay', async () => {
    installBridge(CATALOGUE);
    const orders = await open('Schemas (2)', 'public', 'Tables (2)', 'orders');
    tree().setExpanded(orders.id, true);
    useTabStore.getState().openTab(orders);
    await disconnectServer(serverId);
    expect(useConnectionStore.getState().connectionStates[serverId].status).toBe('disconnected');
    expect(tree().loadedChildren).toEqual({});
    expect(tree().expanded).toEqual({});
    expect(useTabStore.getState().tabs).toHaveLength(1);
  });

  it('a refused Disconnect changes nothing and says why, in a notice and in the log', async () => {
    installBridge({ ...CATALOGUE, db_disconnect: () => Promise.reject('No connection') });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await open();
    await disconnectServer(serverId);
    expect(useConnectionStore.getState().connectionStates[serverId].status).toBe('connected');
    expect(tree().hasLoadedChildren(nodeIds.server(serverId))).toBe(true);
    expect(console.error).toHaveBeenCalledWith('Failed to disconnect:', 'No connection');
    expect(useNoticeStore.getState().notices).toEqual([
      {
        id: expect.any(Number),
        title: 'Still connected to Local',
        message: 'Failed to disconnect: No connection',
      },
    ]);
    expect(useAppActivityLog.getState().entries.at(-1)).toMatchObject({
      level: 'error',
      message: 'Failed to disconnect from Local',
      details: 'Failed to disconnect: No connection',
      category: 'connection',
    });
  });

  it.each([
    ['connected', () => undefined],
    ['lost', () => useConnectionStore.getState().markSessionLost(serverId, 'refused')],
    [
      'failed to connect',
      () => useConnectionStore.getState().updateConnectionStatus(serverId, 'error', 'refused'),
    ],
    [
      'disconnected',
      () => useConnectionStore.getState().updateConnectionStatus(serverId, 'disconnected'),
    ],
  ])(
    'Remove of a server shown %s ends its session, then drops it and its tabs',
    async (_, showAs) => {
      const invoke = installBridge({ db_disconnect: () => Promise.reject('gone') });
      showAs();
      useTabStore.getState().openTab(tableNode(serverId, tableInfo('public', 'orders')));
      tree().setExpanded(nodeIds.server(serverId), true);
      tree().setSelected(nodeIds.server(serverId));
      await removeServer(serverId);
      expect(tree().expanded).toEqual({});
      expect(tree().selectedId).toBeNull();
      expect(commandsSent(invoke)).toEqual(['db_disconnect']);
      expect(useConnectionStore.getState().servers).toEqual([]);
      expect(useConnectionStore.getState().connectionStates).toEqual({});
      expect(useTabStore.getState().tabs).toEqual([]);
    },
  );

  it.each([
    ['is removed with it', () => ({ deleted: true }), []],
    [
      'cannot be removed: a warning, and the server goes anyway',
      () => Promise.reject('Password store unavailable: no answer within 10 s'),
      ['warning: Failed to remove the stored password'],
    ],
  ])('a stored password %s', async (_, deleteCredential, entries) => {
    useConnectionStore.getState().updateServer(serverId, { hasStoredCredential: true });
    const pending = deferred<unknown>();
    const invoke = installBridge({
      delete_credential: () => pending.promise.then(deleteCredential),
      db_disconnect: () => ({ success: true }),
    });
    await removeServer(serverId);
    // The server does not wait for the password store.
    expect(useConnectionStore.getState().servers).toEqual([]);
    pending.resolve(undefined);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    expect(invoke).toHaveBeenCalledWith('delete_credential', {
      serviceKey: `database:postgres:${serverId}`,
    });
    await new Promise((r) => setTimeout(r, 0));
    const log = useAppActivityLog.getState().entries;
    expect(log.map((e) => `${e.level}: ${e.message}`)).toEqual(entries);
    if (entries.length > 0) expect(log[0].details).toContain('no answer within 10 s');
  });
});

describe('query documents', () => {
  it('New Query lists the new document as unsaved and opens it; Delete lists the rest', () => {
    const first = useQueryStore.getState().createQuery(serverId)!;
    createQueryDocument(serverId);
    const editor = nodeIds.queryEditor(serverId);
    const listed = tree().getChildren(editor);
    expect(listed.map((n) => [n.name, n.type === 'query' && n.isDirty])).toEqual([
      ['Query 1', false],
      ['Query 2', true],
    ]);
    expect(tree().isExpanded(editor)).toBe(false);
    const [tab] = useTabStore.getState().tabs;
    expect(tab).toMatchObject({
      nodeId: listed[1].id,
      title: 'Query 2',
      type: 'query',
      serverId,
    });
    expect(tab.isDirty).toBe(false);

    deleteQueryDocument(serverId, first.id);
    expect(
      tree()
        .getChildren(editor)
        .map((n) => [n.name, n.type === 'query' && n.isDirty]),
    ).toEqual([['Query 2', false]]);
    expect(useTabStore.getState().tabs).toHaveLength(1);
  });

  it('New Query does nothing at the maximum', () => {
    for (let i = 0; i < 10; i++) useQueryStore.getState().createQuery(serverId);
    createQueryDocument(serverId);
    expect(useQueryStore.getState().getQueriesForServer(serverId)).toHaveLength(10);
    expect(tree().hasLoadedChildren(nodeIds.queryEditor(serverId))).toBe(false);
    expect(useTabStore.getState().tabs).toEqual([]);
  });
});
