import type { PersistStorage, StorageValue } from 'zustand/middleware';

/** Version written with every saved store value. */
export const SAVED_VERSION = 0;

/**
 * Writes one local-storage item and answers the refusal (a full or disabled storage) instead of
 * throwing it: the saved stores write inside their updates, and a throw there would turn a change
 * that already took effect in memory into a failure of whoever made it.
 */
export function tryWrite(getStorage: () => Storage, key: string, text: string): unknown {
  try {
    getStorage().setItem(key, text);
    return undefined;
  } catch (error) {
    return error ?? new Error('write refused');
  }
}

/**
 * Local-storage adapter for the saved stores. A value that is not valid JSON or carries
 * another version reads as nothing, so the page starts empty and overwrites it at the next change.
 * A refused write is warned about once (until a write succeeds again) and the store goes on in memory.
 */
export function savedStorage<S>(
  getStorage: () => Storage = () => window.localStorage,
): PersistStorage<S> {
  let refused = false;
  return {
    getItem(name) {
      let text: string | null;
      try {
        text = getStorage().getItem(name);
      } catch {
        return null;
      }
      if (text === null) return null;
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch {
        return null;
      }
      if (typeof value !== 'object' || value === null) return null;
      const { version } = value as { version?: unknown };
      if (typeof version === 'number' && version !== SAVED_VERSION) return null;
      return value as StorageValue<S>;
    },
    setItem(name, value) {
      const error = tryWrite(getStorage, name, JSON.stringify(value));
      if (error === undefined) {
        refused = false;
      } else if (!refused) {
        refused = true;
        console.warn(`Failed to save ${name}; changes are kept in memory only:`, error);
      }
    },
    removeItem(name) {
      try {
        getStorage().removeItem(name);
      } catch {
        // nothing saved can be removed from a storage that refuses access
      }
    },
  };
}
