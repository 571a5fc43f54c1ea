import type { PersistStorage, StorageValue } from 'zustand/middleware';
import { writeMakingRoom } from './cacheRoom';
import { noteSaveOutcome } from './SaveStatusStore';

/** Version written with every saved store value. */
export const SAVED_VERSION = 0;

// The one guarded path to local storage for everything the page keeps there (saved stores, schema
// cache records, the log panel's open state): a storage that refuses access reads as empty, and a
// write (writeMakingRoom) never throws.

/** One item's text; absent or in a storage that refuses access, null. */
export function readItem(getStorage: () => Storage, key: string): string | null {
  try {
    return getStorage().getItem(key);
  } catch {
    return null;
  }
}

/** A text's JSON value; null when it is not JSON. */
export function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** One item read as JSON; absent, unreadable or not JSON, null. */
export function readJson(getStorage: () => Storage, key: string): unknown {
  const text = readItem(getStorage, key);
  return text === null ? null : parseJson(text);
}

/** Removes one item; a storage that refuses access keeps it. */
export function removeItem(getStorage: () => Storage, key: string): void {
  try {
    getStorage().removeItem(key);
  } catch {
    // nothing saved can be removed from a storage that refuses access
  }
}

/**
 * Local-storage adapter for the saved stores. A value that is not valid JSON or carries
 * another version reads as nothing, so the page starts empty and overwrites it at the next change.
 * A refused write first takes the room of schema cache records; refused still, it is reported
 * (once on the console until a write succeeds again, and to the page for as long as it lasts)
 * and the store goes on in memory.
 */
export function savedStorage<S>(
  getStorage: () => Storage = () => window.localStorage,
  onOutcome: (name: string, saved: boolean) => void = noteSaveOutcome,
): PersistStorage<S> {
  let refused = false;
  return {
    getItem(name) {
      const value = readJson(getStorage, name);
      if (typeof value !== 'object' || value === null) return null;
      const { version } = value as { version?: unknown };
      if (typeof version === 'number' && version !== SAVED_VERSION) return null;
      return value as StorageValue<S>;
    },
    setItem(name, value) {
      const error = writeMakingRoom(getStorage, name, JSON.stringify(value));
      onOutcome(name, error === undefined);
      if (error === undefined) {
        refused = false;
      } else if (!refused) {
        refused = true;
        console.warn(`Failed to save ${name}; changes are kept in memory only:`, error);
      }
    },
    removeItem(name) {
      removeItem(getStorage, name);
    },
  };
}
