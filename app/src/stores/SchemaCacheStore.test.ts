import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ColumnInfo, DatabaseFunction } from '../api/types';
import { limitedStorage } from '../test/limitedStorage';
import {
  NO_TARGET_ERROR,
  REFRESH_FAILED_ERROR,
  connectionKeyOf,
  createSchemaCacheStore,
  schemaCacheItemKey,
  useSchemaCacheTarget,
  type SchemaCatalogClient,
} from './SchemaCacheStore';

afterEach(() => vi.restoreAllMocks());

interface Catalog {
  schemas: string[];
  tables: Record<string, string[]>;
  columns?: Record<string, Partial<ColumnInfo>[]>;
  functions?: Partial<DatabaseFunction>[];
}

/** A back end holding one catalogue; `hold(serverId)` keeps that server's answers until released. */
function fakeClient(catalog: Catalog) {
  const calls: string[] = [];
  const gates = new Map<string, { wait: Promise<void>; open: () => void }>();
  const answer = async <T>(serverId: string, call: string, value: () => T): Promise<T> => {
    calls.push(call);
    await gates.get(serverId)?.wait;
    return value();
  };
  const client: SchemaCatalogClient = {
    listSchemas: (serverId) =>
      answer(serverId, `schemas ${serverId}`, () => ({
        schemas: catalog.schemas.map((name) => ({ name, isSystem: false, tableCount: 0 })),
      })),
    listSchemaColumns: (schemaName, serverId) =>
      answer(serverId, `columns of ${schemaName}`, () => {
        if (!(schemaName in catalog.tables)) throw 'Query failed: db error';
        return {
          tables: catalog.tables[schemaName].map((tableName) => ({
            tableName,
            columns: (catalog.columns?.[`${schemaName}.${tableName}`] ?? []) as ColumnInfo[],
          })),
        };
      }),
    listFunctions: (schemaName, serverId) =>
      answer(serverId, `functions ${String(schemaName)}`, () => ({
        functions: (catalog.functions ?? []) as DatabaseFunction[],
      })),
  };
  return {
    client,
    calls,
    hold(serverId: string) {
      let open = () => {};
      const wait = new Promise<void>((resolve) => (open = resolve));
      gates.set(serverId, { wait, open });
    },
    release(serverId: string) {
      gates.get(serverId)?.open();
      gates.delete(serverId);
    },
  };
}

const CATALOG: Catalog = {
  schemas: ['public', 'sales'],
  tables: { public: ['users'], sales: ['Orders', 'items'] },
  columns: {
    'public.users': [
      {
        name: 'id',
        dataType: 'integer',
        isNullable: false,
        isPrimaryKey: true,
        ordinalPosition: 1,
      },
    ],
    'sales.Orders': [{ name: 'total', dataType: 'numeric', isNullable: true, isPrimaryKey: false }],
  },
  functions: [
    {
      schemaName: 'public',
      functionName: 'f',
      arguments: ' a integer, ,b text ',
      returnType: 'void',
    },
  ],
};

const record = (key: string) => JSON.parse(localStorage.getItem(schemaCacheItemKey(key)) ?? 'null');

describe('SchemaCacheStore refresh', () => {
  it('fetches the schemas, then the columns of every schema and the functions at once, and saves it compactly', async () => {
    const fake = fakeClient(CATALOG);
    const store = createSchemaCacheStore({ client: fake.client });
    store.getState().setConnectionKey('u@h:5432:db', 'srv');
    const done = store.getState().refreshSchema();
    expect(store.getState().isLoading).toBe(true);
    await done;
    expect(fake.calls).toEqual([
      'schemas srv',
      'columns of public',
      'columns of sales',
      'functions undefined',
    ]);
    const s = store.getState();
    expect(s).toMatchObject({ isLoading: false, error: null, schemas: ['public', 'sales'] });
    expect(s.tables.get('sales')).toEqual([
      { schemaName: 'sales', tableName: 'Orders', tableType: 'table' },
      { schemaName: 'sales', tableName: 'items', tableType: 'table' },
    ]);
    expect(s.columns.get('public.users')).toEqual([
      { columnName: 'id', dataType: 'integer', isNullable: false, isPrimaryKey: true },
    ]);
    expect(s.functions[0].argumentTypes).toEqual(['a integer', 'b text']);
    // Table names per schema; each table's columns one text of "<code>,<name length>,<name>"
    // (code: type's place x 4, + 2 primary key, + 1 nullable; both base 36).
    expect(record('u@h:5432:db')).toEqual({
      version: 3,
      lastRefreshed: s.lastRefreshed!.toISOString(),
      connectionKey: 'u@h:5432:db',
      schemas: ['public', 'sales'],
      tables: { public: ['users'], sales: ['Orders', 'items'] },
      types: ['integer', 'numeric'],
      columns: { public: ['2,2,id'], sales: ['5,5,total', ''] },
      functions: s.functions,
    });
    expect(Object.keys(record('u@h:5432:db'))[0]).toBe('version');
  });

  it('has the columns of every schema and the functions asked for before any answers', async () => {
    const fake = fakeClient(CATALOG);
    const store = createSchemaCacheStore({ client: fake.client });
    store.getState().setConnectionKey('u@h:5432:db', 'srv');
    fake.hold('srv');
    const done = store.getState().refreshSchema();
    fake.release('srv');
    // Every later call waits now: what is asked for meanwhile was asked for at once.
    fake.hold('srv');
    await vi.waitFor(() => expect(fake.calls).toHaveLength(4));
    expect(store.getState().isLoading).toBe(true);
    fake.release('srv');
    await done;
    expect(store.getState().columns.get('sales.items')).toEqual([]);
  });

  it('without a target sets its error and calls nothing', async () => {
    const fake = fakeClient(CATALOG);
    const store = createSchemaCacheStore({ client: fake.client });
    await store.getState().refreshSchema();
    expect(store.getState()).toMatchObject({ error: NO_TARGET_ERROR, isLoading: false });
    expect(fake.calls).toEqual([]);
  });

  it('a rejected command ends the refresh and keeps the old data and record', async () => {
    const catalog: Catalog = { ...CATALOG, tables: { ...CATALOG.tables } };
    const fake = fakeClient(catalog);
    const store = createSchemaCacheStore({ client: fake.client });
    store.getState().setConnectionKey('k', 'srv');
    await store.getState().refreshSchema();
    const before = store.getState();
    const saved = localStorage.getItem(schemaCacheItemKey('k'));

    catalog.schemas = ['public', 'gone']; // listing the tables of "gone" is rejected with a text
    await store.getState().refreshSchema();
    expect(store.getState()).toMatchObject({
      isLoading: false,
      error: `${REFRESH_FAILED_ERROR}: Query failed: db error`,
      schemas: before.schemas,
      tables: before.tables,
      lastRefreshed: before.lastRefreshed,
    });
    expect(localStorage.getItem(schemaCacheItemKey('k'))).toBe(saved);

    const thrown = createSchemaCacheStore({
      client: {
        ...fakeClient(CATALOG).client,
        listFunctions: () => Promise.reject(new Error('bad answer')),
      },
    });
    thrown.getState().setConnectionKey('k', 'srv');
    await thrown.getState().refreshSchema();
    expect(thrown.getState().error).toBe(`${REFRESH_FAILED_ERROR}: bad answer`);
  });

  it('a record that local storage refuses is warned about once; the names stay usable', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refusing = {
      getItem: () => null,
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
      removeItem: () => {},
    } as unknown as Storage;
    const fake = fakeClient(CATALOG);
    const store = createSchemaCacheStore({ client: fake.client, getStorage: () => refusing });
    store.getState().loadOrRefresh('k', 'srv');
    await store.getState().refreshSchema();
    expect(store.getState().schemas).toEqual(['public', 'sales']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('Failed to save schema to cache:');
    // the editor asks again: the names in memory answer it, no second refresh starts
    fake.calls.length = 0;
    store.getState().loadOrRefresh('k', 'srv');
    expect(fake.calls).toEqual([]);
  });
});

describe('SchemaCacheStore sharing local storage', () => {
  const big: Catalog = {
    schemas: ['public'],
    tables: { public: Array.from({ length: 600 }, (_, i) => `table_${i}`) },
  };

  it('a record that does not fit even alone leaves no older record of its key behind', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = limitedStorage(4000);
    const small = createSchemaCacheStore({
      client: fakeClient(CATALOG).client,
      getStorage: () => storage,
    });
    small.getState().setConnectionKey('k', 'srv');
    await small.getState().refreshSchema();
    expect(storage.getItem(schemaCacheItemKey('k'))).not.toBeNull();

    const grown = createSchemaCacheStore({
      client: fakeClient(big).client,
      getStorage: () => storage,
    });
    grown.getState().setConnectionKey('k', 'srv');
    await grown.getState().refreshSchema();
    expect(grown.getState().tables.get('public')).toHaveLength(600);
    expect(storage.getItem(schemaCacheItemKey('k'))).toBeNull();
    const next = createSchemaCacheStore({
      client: fakeClient(CATALOG).client,
      getStorage: () => storage,
    });
    expect(next.getState().loadFromCache('k')).toBe(false);
  });

  it('a new record takes the room of the target used longest ago', async () => {
    const storage = limitedStorage(1000);
    const store = createSchemaCacheStore({
      client: fakeClient(CATALOG).client,
      getStorage: () => storage,
    });
    vi.useFakeTimers({ now: 1000, toFake: ['Date'] });
    for (const key of ['a', 'b']) {
      store.getState().setConnectionKey(key, 'srv');
      await store.getState().refreshSchema();
      vi.advanceTimersByTime(1000);
    }
    expect(store.getState().loadFromCache('a')).toBe(true);
    vi.advanceTimersByTime(1000);
    store.getState().setConnectionKey('c', 'srv');
    await store.getState().refreshSchema();
    vi.useRealTimers();
    const kept = ['a', 'b', 'c'].filter((k) => storage.getItem(schemaCacheItemKey(k)) !== null);
    expect(kept).toEqual(['a', 'c']);
  });
});

describe('SchemaCacheStore loading', () => {
  it('loads a saved record, leaving isLoading and serverId alone', async () => {
    const writer = createSchemaCacheStore({ client: fakeClient(CATALOG).client });
    writer.getState().setConnectionKey('k', 'srv');
    await writer.getState().refreshSchema();

    const reader = createSchemaCacheStore({ client: fakeClient(CATALOG).client });
    reader.setState({ serverId: 'other', isLoading: true, error: 'old' });
    expect(reader.getState().loadFromCache('k')).toBe(true);
    const s = reader.getState();
    expect(s).toMatchObject({
      connectionKey: 'k',
      serverId: 'other',
      isLoading: true,
      error: null,
    });
    expect(s.tables).toEqual(writer.getState().tables);
    for (const table of ['public.users', 'sales.Orders', 'sales.items', 'sales.none']) {
      expect(s.columns.get(table), table).toEqual(writer.getState().columns.get(table));
    }
    expect(s.columns.size).toBe(3);
    expect(s.functions).toEqual(writer.getState().functions);
    expect(s.lastRefreshed).toEqual(writer.getState().lastRefreshed);
  });

  const good = {
    version: 3,
    lastRefreshed: '2026-12-17T08:00:00.000Z',
    connectionKey: 'k',
    schemas: ['public'],
    tables: { public: ['t'] },
    types: ['int'],
    columns: { public: ['1,1,a'] },
    functions: [],
  };
  const earlier = {
    version: 2,
    lastRefreshed: '2026-12-17T08:00:00.000Z',
    connectionKey: 'k',
    schemas: ['public'],
    tables: { public: [{ schemaName: 'public', tableName: 't', tableType: 'table' }] },
    columns: { 'public.t': [{ columnName: 'a', dataType: 'int', isNullable: true }] },
    functions: [],
  };
  it.each([
    ['missing', null, true],
    ['not JSON', '{"version":3', true],
    ['of the earlier form', JSON.stringify(earlier), false],
    ['version 1', JSON.stringify({ ...good, version: 1 }), false],
    ['version 1, its version not first', JSON.stringify({ connectionKey: 'k', version: 1 }), false],
    ['a list', '[1,2]', true],
    ['tables not an object', JSON.stringify({ ...good, tables: [] }), true],
    ['a table list that is not a list', JSON.stringify({ ...good, tables: { public: 't' } }), true],
    ['without the column lists of a schema', JSON.stringify({ ...good, columns: {} }), true],
    [
      'with fewer column lists than tables',
      JSON.stringify({ ...good, columns: { public: [] } }),
      true,
    ],
    ['types not names', JSON.stringify({ ...good, types: [1] }), true],
    ['schemas not names', JSON.stringify({ ...good, schemas: [{}] }), true],
    ['functions not a list', JSON.stringify({ ...good, functions: {} }), true],
    ['a bad refresh time', JSON.stringify({ ...good, lastRefreshed: 'soon' }), true],
  ])('a record that is %s answers false without a crash', (_, text, kept) => {
    if (text !== null) localStorage.setItem(schemaCacheItemKey('k'), text);
    const store = createSchemaCacheStore({ client: fakeClient(CATALOG).client });
    expect(store.getState().loadFromCache('k')).toBe(false);
    expect(store.getState().schemas).toEqual([]);
    expect(localStorage.getItem(schemaCacheItemKey('k')) !== null).toBe(kept && text !== null);
  });

  it('the same user, host, port and database share one record', () => {
    const info = { host: 'h', port: 5432, database: 'db', username: 'u' };
    expect(connectionKeyOf(info)).toBe('u@h:5432:db');
    expect(schemaCacheItemKey(connectionKeyOf({ ...info }))).toBe(
      'sql-autocomplete:schema:u@h:5432:db',
    );
  });
});

describe('SchemaCacheStore with several targets', () => {
  it('a refresh for A ending after the store moved to B saves A and leaves B untouched', async () => {
    localStorage.setItem(
      schemaCacheItemKey('B'),
      JSON.stringify({
        version: 3,
        lastRefreshed: '2026-12-17T08:00:00.000Z',
        connectionKey: 'B',
        schemas: ['b_only'],
        tables: {},
        types: [],
        columns: {},
        functions: [],
      }),
    );
    const fake = fakeClient(CATALOG);
    const store = createSchemaCacheStore({ client: fake.client });
    fake.hold('srvA');
    store.getState().loadOrRefresh('A', 'srvA');
    expect(store.getState().isLoading).toBe(true);
    store.getState().loadOrRefresh('B', 'srvB');
    expect(store.getState()).toMatchObject({ connectionKey: 'B', isLoading: false });
    fake.release('srvA');
    await vi.waitFor(() => expect(record('A')).not.toBeNull());
    expect(store.getState()).toMatchObject({
      connectionKey: 'B',
      serverId: 'srvB',
      schemas: ['b_only'],
      isLoading: false,
    });
    expect(record('A').schemas).toEqual(['public', 'sales']);
  });

  it('the loading state belongs to the refresh of the key pointed at', async () => {
    const fake = fakeClient(CATALOG);
    const store = createSchemaCacheStore({ client: fake.client });
    fake.hold('srvA');
    fake.hold('srvB');
    store.getState().loadOrRefresh('A', 'srvA');
    const refreshA = store.getState().refreshSchema();
    store.getState().loadOrRefresh('B', 'srvB');
    const refreshB = store.getState().refreshSchema();
    expect(refreshB).not.toBe(refreshA);
    fake.release('srvA');
    await refreshA;
    // A's end neither cleared B's loading state nor touched its names
    expect(store.getState()).toMatchObject({ connectionKey: 'B', isLoading: true, schemas: [] });
    fake.release('srvB');
    await refreshB;
    expect(store.getState().isLoading).toBe(false);
    // back to A while nothing runs: its saved record answers
    store.getState().loadOrRefresh('A', 'srvA');
    expect(store.getState()).toMatchObject({ connectionKey: 'A', isLoading: false });
  });

  it('a server sharing the key of another that is refreshing runs its own refresh', async () => {
    const fake = fakeClient(CATALOG);
    const failingA: SchemaCatalogClient = {
      ...fake.client,
      listSchemas: (serverId) =>
        serverId === 'srvA' ? Promise.reject('connection lost') : fake.client.listSchemas(serverId),
    };
    const store = createSchemaCacheStore({ client: failingA });
    fake.hold('srvB');
    store.getState().setConnectionKey('k', 'srvA');
    const refreshA = store.getState().refreshSchema();
    store.getState().setConnectionKey('k', 'srvB');
    const refreshB = store.getState().refreshSchema();
    expect(refreshB).not.toBe(refreshA);
    await refreshA;
    // A's failure belongs to A: B's refresh still runs and shows no error
    expect(store.getState()).toMatchObject({ serverId: 'srvB', isLoading: true, error: null });
    fake.release('srvB');
    await refreshB;
    expect(store.getState()).toMatchObject({
      isLoading: false,
      error: null,
      schemas: ['public', 'sales'],
    });
  });

  it('many renders with a new description each start one refresh', async () => {
    const fake = fakeClient(CATALOG);
    const store = createSchemaCacheStore({ client: fake.client });
    fake.hold('srv');
    const { rerender } = renderHook(
      ({ port }) =>
        useSchemaCacheTarget('srv', { host: 'h', port, database: 'db', username: 'u' }, store),
      { initialProps: { port: 5432 } },
    );
    for (let i = 0; i < 20; i++) rerender({ port: 5432 });
    // the Refresh Schema button pressed meanwhile joins the running refresh
    void store.getState().refreshSchema();
    fake.release('srv');
    await vi.waitFor(() => expect(store.getState().isLoading).toBe(false));
    expect(fake.calls.filter((c) => c.startsWith('schemas'))).toHaveLength(1);
    for (let i = 0; i < 5; i++) rerender({ port: 5432 });
    expect(fake.calls.filter((c) => c.startsWith('schemas'))).toHaveLength(1);
  });
});
