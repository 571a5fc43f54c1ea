import { Clock } from 'lucide-react';
import { memo, type KeyboardEvent } from 'react';
import type { ActivityLogEntry } from '../../stores/ActivityLogStore';
import { formatDuration, formatLogTime } from './format';
import classes from './ActivityLogEntryRow.module.css';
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
  const Icon = LEVELS[entry.level].icon;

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
      className={classes.entry}
      data-level={entry.level}
      onClick={() => onSelect(entry.id)}
      onKeyDown={onKeyDown}
    >
      <Icon size={14} className={classes.icon} aria-hidden />
      <span className={classes.timestamp}>{formatLogTime(entry.timestamp)}</span>
      <span className={classes.message}>{entry.message}</span>
      {entry.category && <span className={classes.category}>{entry.category}</span>}
      {entry.durationMs !== undefined && (
        <span className={classes.duration}>
          <Clock size={12} aria-hidden />
          {formatDuration(entry.durationMs)}
        </span>
      )}
      {entry.details && (
        <span className={classes.more} aria-label="Has details">
          ...
        </span>
      )}
    </div>
  );
});
