import { afterEach, describe, expect, it, vi } from 'vitest';
import { limitedStorage } from '../test/limitedStorage';
import { SCHEMA_CACHE_PREFIX } from './cacheRoom';
import { CONNECTIONS_STORAGE_KEY, createConnectionStore } from './ConnectionStore';
import { QUERY_HISTORY_STORAGE_KEY, createQueryHistoryStore } from './QueryHistoryStore';
import { useSaveStatus } from './SaveStatusStore';

afterEach(() => {
  vi.restoreAllMocks();
  useSaveStatus.setState({ unsaved: [] });
});

/** A local storage that refuses writes while `full` is set, as a browser does past its quota. */
function quotaStorage() {
  const items = new Map<string, string>();
  const storage = {
    full: true,
    getItem: (key: string) => items.get(key) ?? null,
    setItem(key: string, value: string) {
      if (storage.full)
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      items.set(key, value);
    },
    removeItem: (key: string) => void items.delete(key),
  };
  return { storage, items, get: () => storage as unknown as Storage };
}

const entry = {
  sql: 'select 1',
  executedAt: '2026-12-17T08:00:00.000Z',
  durationMs: 12,
  serverId: 's1',
  database: 'postgres',
  status: 'success' as const,
  rowCount: 1,
};

describe('saved stores with a storage that refuses writes', () => {
  it.each([
    [
      'query history',
      QUERY_HISTORY_STORAGE_KEY,
      (get: () => Storage) => {
        const store = createQueryHistoryStore(get);
        return {
          change: (n: number) => store.getState().addEntry({ ...entry, durationMs: n }),
          count: () => store.getState().history.length,
        };
      },
    ],
    [
      'connections',
      CONNECTIONS_STORAGE_KEY,
      (get: () => Storage) => {
        const store = createConnectionStore(get);
        return {
          change: (n: number) =>
            store.getState().addServer({
              name: `s${n}`,
              host: 'h',
              port: 5432,
              username: 'u',
              database: 'd',
              sslMode: 'prefer',
            }),
          count: () => store.getState().servers.length,
        };
      },
    ],
  ])(
    '%s: the update holds in memory, one warning, saved again once room returns',
    (_, key, make) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const { storage, items, get } = quotaStorage();
      const store = make(get);
      expect(() => store.change(1)).not.toThrow();
      store.change(2);
      expect(store.count()).toBe(2);
      expect(items.has(key)).toBe(false);
      expect(warn).toHaveBeenCalledTimes(1);
      expect(warn.mock.calls[0][0]).toContain(key);

      storage.full = false;
      store.change(3);
      expect(JSON.parse(items.get(key)!).version).toBe(0);
      storage.full = true;
      store.change(4);
      expect(warn).toHaveBeenCalledTimes(2);
    },
  );

  it('a storage that cannot even be reached reads as empty and keeps updates in memory', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const denied = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    const store = createQueryHistoryStore(denied);
    store.getState().addEntry(entry);
    expect(store.getState().history).toHaveLength(1);
  });
});

describe('saved stores sharing local storage with schema cache records', () => {
  const server = {
    name: 'Added',
    host: 'h',
    port: 5432,
    username: 'u',
    database: 'd',
    sslMode: 'prefer' as const,
  };

  it('a change that does not fit takes the room of cache records and is saved', () => {
    const storage = limitedStorage(3000);
    storage.setItem(`${SCHEMA_CACHE_PREFIX}u@h:5432:a`, 'x'.repeat(1400));
    storage.setItem(`${SCHEMA_CACHE_PREFIX}u@h:5432:b`, 'x'.repeat(1400));
    const store = createConnectionStore(() => storage);
    const id = store.getState().addServer(server);
    const saved = JSON.parse(storage.getItem(CONNECTIONS_STORAGE_KEY)!);
    expect(saved.state.servers.map((s: { id: string }) => s.id)).toEqual([id]);
    // one record made room; the other is still there
    expect(storage.length).toBe(2);
    expect(useSaveStatus.getState().unsaved).toEqual([]);
  });

  it('a change that still does not fit is reported until a write succeeds again', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = limitedStorage(2000);
    storage.setItem('other', 'x'.repeat(1800));
    const store = createConnectionStore(() => storage);
    store.getState().addServer(server);
    expect(store.getState().servers).toHaveLength(1);
    expect(useSaveStatus.getState().unsaved).toEqual([CONNECTIONS_STORAGE_KEY]);

    storage.removeItem('other');
    store.getState().updateConnectionStatus('any', 'disconnected');
    expect(useSaveStatus.getState().unsaved).toEqual([]);
    expect(JSON.parse(storage.getItem(CONNECTIONS_STORAGE_KEY)!).state.servers).toHaveLength(1);
  });
});
