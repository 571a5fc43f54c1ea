import type { PersistStorage, StorageValue } from 'zustand/middleware';

/** Version written with every saved store value. */
export const SAVED_VERSION = 0;

/**
 * Local-storage adapter for the saved stores. A value that is not valid JSON or carries
 * another version reads as nothing, so the page starts empty and overwrites it at the next change.
 */
export function savedStorage<S>(
  getStorage: () => Storage = () => window.localStorage,
): PersistStorage<S> {
  return {
    getItem(name) {
      const text = getStorage().getItem(name);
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
      getStorage().setItem(name, JSON.stringify(value));
    },
    removeItem(name) {
      getStorage().removeItem(name);
    },
  };
}
