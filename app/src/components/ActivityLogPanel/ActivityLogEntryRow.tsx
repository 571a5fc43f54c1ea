import { Clock } from 'lucide-react';
import { memo, type KeyboardEvent } from 'react';
import type { ActivityLogEntry } from './activityLogStore';
import { formatDuration, formatLogTime } from './format';
import { LEVELS } from './levels';

export interface ActivityLogEntryRowProps {
  entry: ActivityLogEntry;
  isSelected: boolean;
  onSelect: (id: string) => void;
}

export const ActivityLogEntryRow = memo(function ActivityLogEntryRow({
  entry,
  isSelected,
  onSelect,
}: ActivityLogEntryRowProps) {
  const look = LEVELS[entry.level];
  const Icon = look.icon;
  const classes = [
    'activity-log-entry',
    `activity-log-entry--${entry.level}`,
    isSelected && 'activity-log-entry--selected',
    entry.details && 'activity-log-entry--has-details',
  ];

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onSelect(entry.id);
    }
  };

  return (
    <div
      role="button"
      tabIndex={0}
      aria-selected={isSelected}
      className={classes.filter(Boolean).join(' ')}
      onClick={() => onSelect(entry.id)}
      onKeyDown={onKeyDown}
    >
      <Icon size={14} color={look.color} className="activity-log-entry__icon" aria-hidden />
      <span className="activity-log-entry__timestamp">{formatLogTime(entry.timestamp)}</span>
      <span className="activity-log-entry__message">{entry.message}</span>
      {entry.category && <span className="activity-log-entry__category">{entry.category}</span>}
      {entry.durationMs !== undefined && (
        <span className="activity-log-entry__duration">
          <Clock size={12} aria-hidden />
          {formatDuration(entry.durationMs)}
        </span>
      )}
      {entry.details && (
        <span className="activity-log-entry__details-indicator" aria-label="Has details">
          ...
        </span>
      )}
    </div>
  );
});
