export { ActivityLogDetails, type ActivityLogDetailsProps } from './ActivityLogDetails';
export { ActivityLogEntryRow, type ActivityLogEntryRowProps } from './ActivityLogEntryRow';
export { ActivityLogPanel, type ActivityLogPanelProps } from './ActivityLogPanel';
export { ActivityLogToolbar, type ActivityLogToolbarProps } from './ActivityLogToolbar';
export { useActivityLog, useActivityLogWriter } from './useActivityLog';
