export { ActivityLogDetails, type ActivityLogDetailsProps } from './ActivityLogDetails';
export { ActivityLogEntryRow, type ActivityLogEntryRowProps } from './ActivityLogEntryRow';
export { ActivityLogPanel, type ActivityLogPanelProps } from './ActivityLogPanel';
export { ActivityLogToolbar, type ActivityLogToolbarProps } from './ActivityLogToolbar';
export * from './activityLogStore';
export {
  activityLogWriters,
  useActivityLog,
  useActivityLogWriter,
  type ActivityLogWriters,
  type LogOptions,
} from './useActivityLog';
