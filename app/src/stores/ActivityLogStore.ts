import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { writeMakingRoom } from './cacheRoom';
import { readItem } from './persistence';

export type ActivityLogLevel = 'debug' | 'info' | 'warning' | 'error';

export interface ActivityLogEntry {
  id: string;
  timestamp: string;
  source: string;
  level: ActivityLogLevel;
  message: string;
  details?: string;
  category?: string;
  durationMs?: number;
}

export interface ActivityLogInput {
  level: ActivityLogLevel;
  message: string;
  details?: string;
  category?: string;
  durationMs?: number;
}

export interface ActivityLogFilter {
  levels: ActivityLogLevel[];
  categories: string[];
}

export interface ActivityLogState {
  entries: ActivityLogEntry[];
  maxEntries: number;
  isPanelOpen: boolean;
  filter: ActivityLogFilter;
  searchQuery: string;
  selectedEntryId: string | null;
  addEntry(input: ActivityLogInput): void;
  clearEntries(): void;
  setFilter(partial: Partial<ActivityLogFilter>): void;
  setSearchQuery(text: string): void;
  selectEntry(id: string | null): void;
  togglePanel(): void;
  setPanelOpen(open: boolean): void;
  exportLogs(): string;
}

export type ActivityLogStore = UseBoundStore<StoreApi<ActivityLogState>>;

export const DEFAULT_MAX_ENTRIES = 5000;
export const DEFAULT_LEVELS: ActivityLogLevel[] = ['info', 'warning', 'error'];

/** The entries the panel shows, oldest first. */
export function filterEntries(
  entries: ActivityLogEntry[],
  filter: ActivityLogFilter,
  searchQuery: string,
): ActivityLogEntry[] {
  const query = searchQuery.trim() === '' ? null : searchQuery.toLowerCase();
  return entries.filter(
    (entry) =>
      (filter.levels.length === 0 || filter.levels.includes(entry.level)) &&
      (filter.categories.length === 0 || filter.categories.includes(entry.category ?? '')) &&
      (query === null ||
        entry.message.toLowerCase().includes(query) ||
        (entry.details?.toLowerCase().includes(query) ?? false)),
  );
}

const RULE = '='.repeat(80);

/** The text file an export writes: a header, every entry oldest first, a footer. */
export function formatExport(toolId: string, entries: ActivityLogEntry[], now: Date): string {
  const lines = [
    RULE,
    'Activity Log Export',
    `Tool: ${toolId}`,
    `Exported: ${now.toISOString()}`,
    `Entries: ${entries.length}`,
    RULE,
    '',
  ];
  for (const entry of entries) {
    lines.push(`[${entry.timestamp}] [${entry.level.toUpperCase()}] ${entry.message}`);
    if (entry.category) lines.push(`  Category: ${entry.category}`);
    if (entry.durationMs !== undefined) lines.push(`  Duration: ${entry.durationMs}ms`);
    if (entry.details) {
      lines.push('  Details:');
      for (const line of entry.details.split('\n')) lines.push(`    ${line}`);
    }
    lines.push('');
  }
  lines.push(RULE, 'End of Export', RULE);
  return lines.join('\n');
}

/** A log store for one tool, keeping at most `maxEntries` entries (the newest). */
export function createActivityLogStore(
  toolId: string,
  maxEntries: number = DEFAULT_MAX_ENTRIES,
): ActivityLogStore {
  return create<ActivityLogState>()((set, get) => ({
    entries: [],
    maxEntries,
    isPanelOpen: false,
    filter: { levels: [...DEFAULT_LEVELS], categories: [] },
    searchQuery: '',
    selectedEntryId: null,

    addEntry({ level, message, details, category, durationMs }) {
      const entry: ActivityLogEntry = {
        id: crypto.randomUUID(),
        timestamp: new Date().toISOString(),
        source: toolId,
        level,
        message,
      };
      if (details !== undefined) entry.details = details;
      if (category !== undefined) entry.category = category;
      if (durationMs !== undefined) entry.durationMs = durationMs;
      set((s) => {
        const entries = [...s.entries, entry];
        const excess = entries.length - s.maxEntries;
        return { entries: excess > 0 ? entries.slice(excess) : entries };
      });
    },

    clearEntries() {
      set({ entries: [], selectedEntryId: null });
    },

    setFilter(partial) {
      set((s) => ({ filter: { ...s.filter, ...partial } }));
    },

    setSearchQuery(text) {
      set({ searchQuery: text });
    },

    selectEntry(id) {
      set({ selectedEntryId: id });
    },

    togglePanel() {
      set((s) => ({ isPanelOpen: !s.isPanelOpen }));
    },

    setPanelOpen(open) {
      set({ isPanelOpen: open });
    },

    exportLogs() {
      return formatExport(toolId, get().entries, new Date());
    },
  }));
}

export interface LogOptions {
  details?: string;
  category?: string;
  durationMs?: number;
}

/** The writing functions of a log; they read the store only when called. */
export function activityLogWriters(useStore: ActivityLogStore) {
  const log = (level: ActivityLogLevel, message: string, options: LogOptions = {}) =>
    useStore.getState().addEntry({
      level,
      message,
      details: options.details,
      category: options.category,
      durationMs: options.durationMs,
    });
  return {
    log,
    info: (message: string, options?: LogOptions) => log('info', message, options),
    warning: (message: string, options?: LogOptions) => log('warning', message, options),
    error: (message: string, options?: LogOptions) => log('error', message, options),
    clear: () => useStore.getState().clearEntries(),
    togglePanel: () => useStore.getState().togglePanel(),
  };
}

export type ActivityLogWriters = ReturnType<typeof activityLogWriters>;

/** Local-storage key of a log panel's open state. */
export function panelOpenKey(toolId: string): string {
  return `activityLog.${toolId}.panelOpen`;
}

/**
 * Restores a log panel's saved open state ("true" opens it) and saves it now and at each change,
 * through the guarded read and write of the saved stores: a storage that refuses either only loses
 * the setting. Answers the unsubscribe.
 */
export function keepPanelOpenSaved(
  useStore: ActivityLogStore,
  toolId: string,
  getStorage: () => Storage = () => window.localStorage,
): () => void {
  const key = panelOpenKey(toolId);
  const saved = readItem(getStorage, key);
  if (saved !== null) useStore.getState().setPanelOpen(saved === 'true');
  const write = (open: boolean) => void writeMakingRoom(getStorage, key, String(open));
  write(useStore.getState().isPanelOpen);
  return useStore.subscribe((state, previous) => {
    if (state.isPanelOpen !== previous.isPanelOpen) write(state.isPanelOpen);
  });
}

/** Tool id of the page's activity log. */
export const APP_TOOL_ID = 'sondrel';

/** The page's one activity log. */
export const useAppActivityLog = createActivityLogStore(APP_TOOL_ID);

/**
 * Writers for the page's log, for store actions and views that only write: they subscribe to
 * nothing, so an entry does not draw every writer again (`useActivityLog` is for the panel).
 */
export const appLog = activityLogWriters(useAppActivityLog);
