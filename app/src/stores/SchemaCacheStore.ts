import { useEffect } from 'react';
import { create } from 'zustand';
import * as commands from '../api/commands';
import { failureText } from '../failure';
import { SCHEMA_CACHE_PREFIX, dropCacheRecord, markCacheUsed, writeMakingRoom } from './cacheRoom';
import { parseJson, readItem } from './persistence';
import {
  RecordBuilder,
  SCHEMA_CACHE_VERSION,
  declaredVersion,
  readRecord,
  recordData,
  toRecord,
  type SchemaCacheRecord,
  type SchemaData,
} from './schemaCacheRecord';

export { SCHEMA_CACHE_PREFIX, SCHEMA_CACHE_VERSION, toRecord };
export type {
  ColumnEntry,
  ColumnLists,
  FunctionEntry,
  SchemaCacheRecord,
  SchemaData,
  TableEntry,
} from './schemaCacheRecord';
export const NO_TARGET_ERROR = 'No connection key or serverId set';
export const REFRESH_FAILED_ERROR = 'Failed to refresh schema';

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
 * Fetches one target's names as a record: the schemas, then each schema's tables with their
 * columns (one statement per schema, all sent at once; the back end runs them in turn on the one
 * session, with no round trip between them; each listing is packed as it arrives) and the functions.
 */
export async function fetchSchemaRecord(
  client: SchemaCatalogClient,
  serverId: string,
  connectionKey: string,
): Promise<SchemaCacheRecord> {
  const schemas = (await client.listSchemas(serverId)).schemas.map((schema) => schema.name);
  const builder = new RecordBuilder();
  const [, listedFunctions] = await Promise.all([
    Promise.all(
      schemas.map(async (schemaName) => {
        const listing = await client.listSchemaColumns(schemaName, serverId);
        builder.addSchema(schemaName, listing.tables);
      }),
    ),
    client.listFunctions(undefined, serverId),
  ]);
  const functions = listedFunctions.functions.map((fn) => ({
    schemaName: fn.schemaName,
    functionName: fn.functionName,
    argumentTypes: splitArgumentTypes(fn.arguments),
    returnType: fn.returnType,
    isAggregate: false,
  }));
  return builder.finish(connectionKey, schemas, functions, new Date());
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

  function save(record: SchemaCacheRecord) {
    const itemKey = schemaCacheItemKey(record.connectionKey);
    let error: unknown;
    try {
      // Older records of other targets give way to this one, which is in use.
      error = writeMakingRoom(getStorage, itemKey, JSON.stringify(record), itemKey);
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

  /** The saved record of an item, or null; a record of another version is deleted. */
  function readSaved(itemKey: string) {
    const text = readItem(getStorage, itemKey);
    if (text === null) return null;
    // Records declare their version first: one of an earlier form goes without being parsed.
    const declared = declaredVersion(text);
    if (declared === null || declared === SCHEMA_CACHE_VERSION) {
      const value = parseJson(text);
      if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
      const record = value as Record<string, unknown>;
      if (record.version === SCHEMA_CACHE_VERSION) return readRecord(record);
    }
    withStorage((storage) => dropCacheRecord(storage, itemKey));
    return null;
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
        const record = await fetchSchemaRecord(client, serverId, key);
        save(record);
        running.delete(runKey(key, serverId));
        // Saved under its own key whatever happened meanwhile; shown only if still pointed at.
        if (get().connectionKey === key) {
          set({ ...recordData(record), dataKey: key, isLoading: pointedRunning(), error: null });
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
        const started = performance.now();
        const itemKey = schemaCacheItemKey(key);
        const record = readSaved(itemKey);
        if (record === null) {
          // A record too large for local storage was never saved; its names may be here already.
          return get().dataKey === key;
        }
        withStorage((storage) => markCacheUsed(storage, itemKey));
        set({ ...record, connectionKey: key, dataKey: key, error: null });
        // What the schema cache benchmark reads from the real window.
        performance.measure('schema cache load', { start: started });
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
