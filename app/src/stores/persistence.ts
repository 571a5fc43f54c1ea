import type { PersistStorage, StorageValue } from 'zustand/middleware';
import { writeMakingRoom } from './cacheRoom';
import { noteSaveOutcome } from './SaveStatusStore';

/** Version written with every saved store value. */
export const SAVED_VERSION = 0;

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
      try {
        getStorage().removeItem(name);
      } catch {
        // nothing saved can be removed from a storage that refuses access
      }
    },
  };
}
