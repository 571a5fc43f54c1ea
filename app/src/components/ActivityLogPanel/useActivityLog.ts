import { useMemo } from 'react';
import type { ActivityLogLevel, ActivityLogStore } from './activityLogStore';

export interface LogOptions {
  details?: string;
  category?: string;
  durationMs?: number;
}

/** The writing side of an activity log, for views. */
export function useActivityLog(useStore: ActivityLogStore) {
  const entries = useStore((s) => s.entries);
  const isPanelOpen = useStore((s) => s.isPanelOpen);

  const writers = useMemo(() => {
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
  }, [useStore]);

  return { ...writers, entries, isPanelOpen };
}
