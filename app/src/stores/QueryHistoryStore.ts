import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { SAVED_VERSION, savedStorage } from './persistence';

export const QUERY_HISTORY_STORAGE_KEY = 'sondrel-queries';

/** Entries kept, counted over all servers together. */
export const MAX_HISTORY_ENTRIES = 50;

/** "rolledBack": the statement ended its transaction and the server rolled it back instead. */
export type QueryHistoryStatus = 'success' | 'cancelled' | 'error' | 'rolledBack';

/** One executed statement. */
export interface QueryHistoryEntry {
  id: string;
  sql: string;
  executedAt: string;
  durationMs: number;
  serverId: string;
  database: string;
  status: QueryHistoryStatus;
  rowCount?: number;
  errorMessage?: string;
}

export type NewQueryHistoryEntry = Omit<QueryHistoryEntry, 'id'>;

interface SavedHistory {
  history: QueryHistoryEntry[];
}

export interface QueryHistoryStoreState extends SavedHistory {
  addEntry(entry: NewQueryHistoryEntry): void;
  removeEntry(id: string): void;
  clearHistory(): void;
  /** A new list on every call: views select `history` and filter it with `historyForServer`. */
  getHistoryForServer(serverId: string): QueryHistoryEntry[];
}

/** The entries of one server, newest first (the order of `history`). */
export function historyForServer(
  history: readonly QueryHistoryEntry[],
  serverId: string,
): QueryHistoryEntry[] {
  return history.filter((entry) => entry.serverId === serverId);
}

const STATUSES: readonly unknown[] = ['success', 'cancelled', 'error', 'rolledBack'];

/** Whether a saved entry can be shown: every view reads these members without further checks. */
export function isHistoryEntry(value: unknown): value is QueryHistoryEntry {
  if (typeof value !== 'object' || value === null) return false;
  const e = value as Record<string, unknown>;
  return (
    typeof e.id === 'string' &&
    typeof e.sql === 'string' &&
    typeof e.executedAt === 'string' &&
    typeof e.durationMs === 'number' &&
    typeof e.serverId === 'string' &&
    typeof e.database === 'string' &&
    STATUSES.includes(e.status) &&
    (e.rowCount === undefined || typeof e.rowCount === 'number') &&
    (e.errorMessage === undefined || typeof e.errorMessage === 'string')
  );
}

/** Takes the saved history when it is a list, keeping only entries that can be shown. */
function mergeSaved(saved: unknown, current: QueryHistoryStoreState): QueryHistoryStoreState {
  if (typeof saved !== 'object' || saved === null) return current;
  const { history } = saved as { history?: unknown };
  if (!Array.isArray(history)) return current;
  return { ...current, history: history.filter(isHistoryEntry).slice(0, MAX_HISTORY_ENTRIES) };
}

export function createQueryHistoryStore(getStorage?: () => Storage) {
  return create<QueryHistoryStoreState>()(
    persist(
      (set, get) => ({
        history: [],

        addEntry(entry) {
          const added: QueryHistoryEntry = { ...entry, id: crypto.randomUUID() };
          set((s) => ({ history: [added, ...s.history].slice(0, MAX_HISTORY_ENTRIES) }));
        },

        removeEntry(id) {
          set((s) => ({ history: s.history.filter((entry) => entry.id !== id) }));
        },

        clearHistory() {
          set({ history: [] });
        },

        getHistoryForServer(serverId) {
          return historyForServer(get().history, serverId);
        },
      }),
      {
        name: QUERY_HISTORY_STORAGE_KEY,
        version: SAVED_VERSION,
        storage: savedStorage<SavedHistory>(getStorage),
        partialize: (s): SavedHistory => ({ history: s.history }),
        merge: (saved, current) => mergeSaved(saved, current),
      },
    ),
  );
}

/** The page's one query history, read from local storage when the script starts. */
export const useQueryHistoryStore = createQueryHistoryStore();
