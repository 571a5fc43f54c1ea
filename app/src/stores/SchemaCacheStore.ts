import { useEffect } from 'react';
import { create } from 'zustand';
import * as commands from '../api/commands';
import { failureText } from '../failure';
import { SCHEMA_CACHE_PREFIX, dropCacheRecord, markCacheUsed, writeMakingRoom } from './cacheRoom';
import { readJson } from './persistence';

export { SCHEMA_CACHE_PREFIX };
export const SCHEMA_CACHE_VERSION = 2;
export const NO_TARGET_ERROR = 'No connection key or serverId set';
export const REFRESH_FAILED_ERROR = 'Failed to refresh schema';

export interface TableEntry {
  schemaName: string;
  tableName: string;
  tableType: 'table';
}

export interface ColumnEntry {
  columnName: string;
  dataType: string;
  isNullable: boolean;
  isPrimaryKey: boolean;
}

export interface FunctionEntry {
  schemaName: string;
  functionName: string;
  argumentTypes: string[];
  returnType: string;
  isAggregate: boolean;
}

/** The names completion works from: one connection target's catalogue. */
export interface SchemaData {
  schemas: string[];
  /** Schema name to its tables. */
  tables: Map<string, TableEntry[]>;
  /** "schema.table" (exact letter case) to its columns. */
  columns: Map<string, ColumnEntry[]>;
  functions: FunctionEntry[];
}

/** The cached copy in local storage, one per connection key. */
export interface SchemaCacheRecord {
  version: typeof SCHEMA_CACHE_VERSION;
  lastRefreshed: string;
  connectionKey: string;
  schemas: string[];
  tables: Record<string, TableEntry[]>;
  columns: Record<string, ColumnEntry[]>;
  functions: FunctionEntry[];
}

/** The three catalogue commands a refresh calls. */
export type SchemaCatalogClient = Pick<
  typeof commands,
  'listSchemas' | 'listSchemaColumns' | 'listFunctions'
>;

export interface SchemaCacheState extends SchemaData {
  isLoading: boolean;
  lastRefreshed: Date | null;
  error: string | null;
  connectionKey: string | null;
  serverId: string | null;
  /** The key whose names the store holds (none before the first load or refresh). */
  dataKey: string | null;
  setConnectionKey(key: string, serverId: string): void;
  loadFromCache(key: string): boolean;
  refreshSchema(): Promise<void>;
  /** Points the store at a target and fills it: from the cache, else by a refresh. */
  loadOrRefresh(key: string, serverId: string): void;
}

/** What the editor knows of a saved server. */
export interface ConnectionInfo {
  host: string;
  port: number;
  database: string;
  username: string;
}

/** user@host:port:database; servers that agree on these share one cache. */
export function connectionKeyOf(info: ConnectionInfo): string {
  return `${info.username}@${info.host}:${info.port}:${info.database}`;
}

export function schemaCacheItemKey(connectionKey: string): string {
  return SCHEMA_CACHE_PREFIX + connectionKey;
}

/** A function's argument list as shown to the user: split at commas, trimmed, empties dropped. */
export function splitArgumentTypes(args: string): string[] {
  return args
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

/**
 * Fetches one target's names: the schemas, then each schema's tables with their columns (one
 * statement per schema, all sent at once; the back end runs them in turn on the one session, with
 * no round trip between them) and the functions.
 */
export async function fetchSchema(
  client: SchemaCatalogClient,
  serverId: string,
): Promise<SchemaData> {
  const schemas = (await client.listSchemas(serverId)).schemas.map((schema) => schema.name);
  const [listings, listedFunctions] = await Promise.all([
    Promise.all(schemas.map((schemaName) => client.listSchemaColumns(schemaName, serverId))),
    client.listFunctions(undefined, serverId),
  ]);
  const tables = new Map<string, TableEntry[]>();
  const columns = new Map<string, ColumnEntry[]>();
  schemas.forEach((schemaName, i) => {
    const listed = listings[i].tables;
    tables.set(
      schemaName,
      listed.map((table) => ({ schemaName, tableName: table.tableName, tableType: 'table' })),
    );
    for (const table of listed) {
      columns.set(
        `${schemaName}.${table.tableName}`,
        table.columns.map((column) => ({
          columnName: column.name,
          dataType: column.dataType,
          isNullable: column.isNullable,
          isPrimaryKey: column.isPrimaryKey,
        })),
      );
    }
  });
  const functions = listedFunctions.functions.map((fn) => ({
    schemaName: fn.schemaName,
    functionName: fn.functionName,
    argumentTypes: splitArgumentTypes(fn.arguments),
    returnType: fn.returnType,
    isAggregate: false,
  }));
  return { schemas, tables, columns, functions };
}

export function toRecord(
  connectionKey: string,
  data: SchemaData,
  lastRefreshed: Date,
): SchemaCacheRecord {
  return {
    version: SCHEMA_CACHE_VERSION,
    lastRefreshed: lastRefreshed.toISOString(),
    connectionKey,
    schemas: data.schemas,
    tables: Object.fromEntries(data.tables),
    columns: Object.fromEntries(data.columns),
    functions: data.functions,
  };
}

const isString = (v: unknown): v is string => typeof v === 'string';
const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function everyEntry<T>(
  value: unknown,
  isEntry: (entry: Record<string, unknown>) => boolean,
): value is Record<string, T[]> {
  if (!isObject(value)) return false;
  for (const list of Object.values(value)) {
    if (!Array.isArray(list)) return false;
    for (const entry of list) if (!isObject(entry) || !isEntry(entry)) return false;
  }
  return true;
}

const isTable = (t: Record<string, unknown>) => isString(t.schemaName) && isString(t.tableName);
const isColumn = (c: Record<string, unknown>) => isString(c.columnName) && isString(c.dataType);
const isFunction = (f: Record<string, unknown>) =>
  isString(f.schemaName) &&
  isString(f.functionName) &&
  isString(f.returnType) &&
  Array.isArray(f.argumentTypes) &&
  f.argumentTypes.every(isString);

/**
 * The data of a version-2 record, or null when its shapes are wrong: completion reads every
 * member without further checks, so a damaged record counts as absent and the cache refreshes.
 */
export function readRecord(
  value: Record<string, unknown>,
): (SchemaData & { lastRefreshed: Date }) | null {
  const { schemas, tables, columns, functions } = value;
  const lastRefreshed = isString(value.lastRefreshed) ? new Date(value.lastRefreshed) : null;
  if (
    lastRefreshed === null ||
    Number.isNaN(lastRefreshed.getTime()) ||
    !Array.isArray(schemas) ||
    !schemas.every(isString) ||
    !everyEntry<TableEntry>(tables, isTable) ||
    !everyEntry<ColumnEntry>(columns, isColumn) ||
    !Array.isArray(functions) ||
    !functions.every((f) => isObject(f) && isFunction(f))
  ) {
    return null;
  }
  return {
    schemas,
    tables: new Map(Object.entries(tables)),
    columns: new Map(Object.entries(columns)),
    functions: functions as FunctionEntry[],
    lastRefreshed,
  };
}

export interface SchemaCacheOptions {
  client?: SchemaCatalogClient;
  getStorage?: () => Storage;
}

export function createSchemaCacheStore({
  client = commands,
  getStorage = () => window.localStorage,
}: SchemaCacheOptions = {}) {
  // One running refresh per connection key and server: the editor asks again on every render and
  // every tab switch, and a second full refresh of a large catalogue would queue behind the user's
  // statements. Another server of the same key never joins it: that refresh's failure is not its own.
  const running = new Map<string, Promise<void>>();
  const runKey = (key: string, serverId: string) => JSON.stringify([key, serverId]);

  /** Runs a storage step whose failure only costs the cache. */
  function withStorage(step: (storage: Storage) => void) {
    try {
      step(getStorage());
    } catch {
      // an unreachable storage caches nothing
    }
  }

  function save(key: string, data: SchemaData, lastRefreshed: Date) {
    const itemKey = schemaCacheItemKey(key);
    let error: unknown;
    try {
      // Older records of other targets give way to this one, which is in use.
      error = writeMakingRoom(
        getStorage,
        itemKey,
        JSON.stringify(toRecord(key, data, lastRefreshed)),
        itemKey,
      );
    } catch (thrown) {
      error = thrown;
    }
    if (error === undefined) {
      withStorage((storage) => markCacheUsed(storage, itemKey));
      return;
    }
    // The older record of this key would be loaded next time in place of these names.
    withStorage((storage) => dropCacheRecord(storage, itemKey));
    console.warn('Failed to save schema to cache:', error);
  }

  return create<SchemaCacheState>()((set, get) => {
    const pointedAt = (key: string, serverId: string) =>
      get().connectionKey === key && get().serverId === serverId;
    /** Whether a refresh runs for the target pointed at now. */
    const pointedRunning = () => {
      const { connectionKey, serverId } = get();
      return (
        connectionKey !== null && serverId !== null && running.has(runKey(connectionKey, serverId))
      );
    };

    async function refresh(key: string, serverId: string) {
      set({ isLoading: true, error: null });
      try {
        const data = await fetchSchema(client, serverId);
        const lastRefreshed = new Date();
        save(key, data, lastRefreshed);
        running.delete(runKey(key, serverId));
        // Saved under its own key whatever happened meanwhile; shown only if still pointed at.
        if (get().connectionKey === key) {
          set({ ...data, dataKey: key, lastRefreshed, isLoading: pointedRunning(), error: null });
        }
      } catch (failure) {
        running.delete(runKey(key, serverId));
        if (pointedAt(key, serverId)) {
          set({ isLoading: false, error: failureText(failure, REFRESH_FAILED_ERROR) });
        }
      }
    }

    return {
      schemas: [],
      tables: new Map(),
      columns: new Map(),
      functions: [],
      isLoading: false,
      lastRefreshed: null,
      error: null,
      connectionKey: null,
      serverId: null,
      dataKey: null,

      setConnectionKey(key, serverId) {
        // The loading state is that of the refresh for the key pointed at, if one runs.
        set({ connectionKey: key, serverId, isLoading: running.has(runKey(key, serverId)) });
      },

      loadFromCache(key) {
        let value = readJson(getStorage, schemaCacheItemKey(key));
        if (isObject(value) && value.version !== SCHEMA_CACHE_VERSION) {
          withStorage((storage) => dropCacheRecord(storage, schemaCacheItemKey(key)));
          value = null;
        }
        const record = isObject(value) ? readRecord(value) : null;
        if (record === null) {
          // A record too large for local storage was never saved; its names may be here already.
          return get().dataKey === key;
        }
        withStorage((storage) => markCacheUsed(storage, schemaCacheItemKey(key)));
        set({ ...record, connectionKey: key, dataKey: key, error: null });
        return true;
      },

      refreshSchema() {
        const { connectionKey: key, serverId } = get();
        if (!key || !serverId) {
          set({ error: NO_TARGET_ERROR });
          return Promise.resolve();
        }
        const existing = running.get(runKey(key, serverId));
        if (existing) return existing;
        const started = refresh(key, serverId);
        running.set(runKey(key, serverId), started);
        return started;
      },

      loadOrRefresh(key, serverId) {
        const state = get();
        state.setConnectionKey(key, serverId);
        if (!state.loadFromCache(key)) void state.refreshSchema();
      },
    };
  });
}

export type SchemaCacheStore = ReturnType<typeof createSchemaCacheStore>;

/** The page's one schema cache; it starts empty. */
export const useSchemaCacheStore = createSchemaCacheStore();

/**
 * Points the schema cache at a server whenever its target changes. Keyed on the connection key
 * and server id rather than on the description object, which callers rebuild on every render.
 * Without a description (the server is no longer saved) the cache is left alone.
 */
export function useSchemaCacheTarget(
  serverId: string | undefined,
  connectionInfo: ConnectionInfo | undefined,
  store: SchemaCacheStore = useSchemaCacheStore,
): void {
  const key = connectionInfo ? connectionKeyOf(connectionInfo) : undefined;
  useEffect(() => {
    if (serverId && key !== undefined) store.getState().loadOrRefresh(key, serverId);
  }, [store, serverId, key]);
}
