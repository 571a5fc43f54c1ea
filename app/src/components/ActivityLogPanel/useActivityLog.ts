import { useMemo } from 'react';
import type { ActivityLogLevel, ActivityLogStore } from './activityLogStore';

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

/**
 * The writing side alone, for views that only write: it subscribes to nothing, so a new entry
 * does not draw the writer again.
 */
export function useActivityLogWriter(useStore: ActivityLogStore): ActivityLogWriters {
  return useMemo(() => activityLogWriters(useStore), [useStore]);
}

/** Writers plus the entries and the panel state, for views that also show the log. */
export function useActivityLog(useStore: ActivityLogStore) {
  const entries = useStore((s) => s.entries);
  const isPanelOpen = useStore((s) => s.isPanelOpen);
  const writers = useActivityLogWriter(useStore);
  return { ...writers, entries, isPanelOpen };
}
