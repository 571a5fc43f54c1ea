// Local storage is shared by the saved stores (servers, history) and the schema cache records,
// which can be megabytes each. The caches are the ones to give way: a refused write drops cache
// records, least recently used first, and is tried again.

export const SCHEMA_CACHE_PREFIX = 'sql-autocomplete:schema:';
/** When each cache record was last saved or loaded: item key to milliseconds since the epoch. */
export const CACHE_USE_KEY = 'sql-autocomplete:last-used';

function readUses(storage: Storage): Record<string, number> {
  try {
    const value: unknown = JSON.parse(storage.getItem(CACHE_USE_KEY) ?? '{}');
    return typeof value === 'object' && value !== null ? (value as Record<string, number>) : {};
  } catch {
    return {};
  }
}

function writeUses(storage: Storage, uses: Record<string, number>) {
  try {
    storage.setItem(CACHE_USE_KEY, JSON.stringify(uses));
  } catch {
    // without its use time a record counts as the oldest, which is all that is lost
  }
}

/** Notes that a cache record was used now, so it is evicted after those used before it. */
export function markCacheUsed(storage: Storage, itemKey: string, now = Date.now()): void {
  writeUses(storage, { ...readUses(storage), [itemKey]: now });
}

function cacheItemKeys(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key?.startsWith(SCHEMA_CACHE_PREFIX)) keys.push(key);
  }
  return keys;
}

/** Removes a cache record and its use time. */
export function dropCacheRecord(storage: Storage, itemKey: string): void {
  storage.removeItem(itemKey);
  const uses = readUses(storage);
  if (itemKey in uses) {
    delete uses[itemKey];
    writeUses(storage, uses);
  }
}

/**
 * Removes the least recently used cache record other than `keep` (records without a use time
 * first); false when there is none left to remove.
 */
export function evictOneCacheRecord(storage: Storage, keep?: string): boolean {
  const uses = readUses(storage);
  const candidates = cacheItemKeys(storage).filter((key) => key !== keep);
  if (candidates.length === 0) return false;
  const oldest = candidates.reduce((a, b) => ((uses[b] ?? 0) < (uses[a] ?? 0) ? b : a));
  dropCacheRecord(storage, oldest);
  return true;
}

/**
 * Writes one item; while the storage refuses it, cache records (never `keep`) make room and the
 * write is tried again. Answers the last refusal, or undefined once written. Never throws: the
 * saved stores write inside their updates, and a throw there would turn a change that already
 * took effect in memory into a failure of whoever made it.
 */
export function writeMakingRoom(
  getStorage: () => Storage,
  key: string,
  text: string,
  keep?: string,
): unknown {
  let storage: Storage;
  try {
    storage = getStorage();
  } catch (error) {
    return error ?? new Error('storage unavailable');
  }
  for (;;) {
    try {
      storage.setItem(key, text);
      return undefined;
    } catch (error) {
      let evicted = false;
      try {
        evicted = evictOneCacheRecord(storage, keep);
      } catch {
        // a storage that cannot be walked has no room to give
      }
      if (!evicted) return error ?? new Error('write refused');
    }
  }
}
