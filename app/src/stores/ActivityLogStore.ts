import { activityLogWriters, createActivityLogStore } from '../components/ActivityLogPanel';

/** Tool id of the page's activity log. */
export const APP_TOOL_ID = 'sondrel';

/** The page's one activity log. */
export const useAppActivityLog = createActivityLogStore(APP_TOOL_ID);

/**
 * Writers for the page's log, for store actions and views that only write: they subscribe to
 * nothing, so an entry does not draw every writer again (`useActivityLog` is for the panel).
 */
export const appLog = activityLogWriters(useAppActivityLog);
