import { useMemo } from 'react';
import {
  activityLogWriters,
  type ActivityLogStore,
  type ActivityLogWriters,
} from '../../stores/ActivityLogStore';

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
