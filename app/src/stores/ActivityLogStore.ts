import { createActivityLogStore } from '../components/ActivityLogPanel';

/** Tool id of the page's activity log. */
export const APP_TOOL_ID = 'sondrel';

/** The page's one activity log; every view writes to it through `useActivityLog`. */
export const useAppActivityLog = createActivityLogStore(APP_TOOL_ID);
