import { ActionIcon, Tooltip } from '@mantine/core';
import { Clock, Copy, X } from 'lucide-react';
import type { KeyboardEvent, ReactNode } from 'react';
import type { ActivityLogEntry } from './activityLogStore';
import { detailsCopyText, formatDuration, formatLogDateTime } from './format';
import { LEVELS } from './levels';

export interface ActivityLogDetailsProps {
  entry: ActivityLogEntry | null;
  onClose: () => void;
}

function Row({
  label,
  children,
  modifier,
}: {
  label: string;
  children: ReactNode;
  modifier?: string;
}) {
  const className = [
    'activity-log-details__row',
    modifier && `activity-log-details__row--${modifier}`,
  ];
  return (
    <div className={className.filter(Boolean).join(' ')}>
      <div className="activity-log-details__label">{label}</div>
      <div className="activity-log-details__value">{children}</div>
    </div>
  );
}

export function ActivityLogDetails({ entry, onClose }: ActivityLogDetailsProps) {
  if (!entry) return null;
  const look = LEVELS[entry.level];
  const Icon = look.icon;

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(detailsCopyText(entry));
    } catch (error) {
      console.error('Failed to copy to clipboard:', error);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') onClose();
  };

  return (
    <div
      role="dialog"
      aria-label="Log-Eintrag Details"
      className={`activity-log-details activity-log-details--${entry.level}`}
      onKeyDown={onKeyDown}
    >
      <div className="activity-log-details__header">
        <div className="activity-log-details__title">
          <Icon
            size={16}
            color={look.color}
            className={`activity-log-details__icon activity-log-details__icon--${entry.level}`}
            aria-hidden
          />
          <span className="activity-log-details__level">{look.name}</span>
        </div>
        <div className="activity-log-details__actions">
          <Tooltip label="Details kopieren">
            <ActionIcon
              variant="subtle"
              color="gray"
              size="sm"
              className="activity-log-details__action-btn"
              aria-label="Details in Zwischenablage kopieren"
              onClick={() => void copy()}
            >
              <Copy size={14} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Schließen">
            <ActionIcon
              variant="subtle"
              color="gray"
              size="sm"
              className="activity-log-details__action-btn"
              aria-label="Details-Panel schließen"
              onClick={onClose}
            >
              <X size={14} />
            </ActionIcon>
          </Tooltip>
        </div>
      </div>
      <div className="activity-log-details__content">
        <Row label="Zeit">{formatLogDateTime(entry.timestamp)}</Row>
        <Row label="Nachricht">{entry.message}</Row>
        {entry.category && <Row label="Kategorie">{entry.category}</Row>}
        {entry.durationMs !== undefined && (
          <Row label="Dauer">
            <span className="activity-log-details__duration">
              <Clock size={12} aria-hidden />
              {formatDuration(entry.durationMs)}
            </span>
          </Row>
        )}
        {entry.details && (
          <Row label="Details" modifier="details">
            <pre className="activity-log-details__pre">{entry.details}</pre>
          </Row>
        )}
      </div>
    </div>
  );
}
