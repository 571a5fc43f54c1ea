import { Clock, Copy, X } from 'lucide-react';
import type { KeyboardEvent, ReactNode } from 'react';
import { IconButton } from '../../kit';
import type { ActivityLogEntry } from '../../stores/ActivityLogStore';
import { copyToClipboard } from '../../stores/clipboard';
import { detailsCopyText, formatDuration, formatLogDateTime } from './format';
import classes from './ActivityLogDetails.module.css';
import { LEVELS } from './levels';

export interface ActivityLogDetailsProps {
  entry: ActivityLogEntry | null;
  onClose: () => void;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className={classes.row}>
      <div className={classes.label}>{label}</div>
      <div className={classes.value}>{children}</div>
    </div>
  );
}

export function ActivityLogDetails({ entry, onClose }: ActivityLogDetailsProps) {
  if (!entry) return null;
  const look = LEVELS[entry.level];
  const Icon = look.icon;

  const copy = () => void copyToClipboard(detailsCopyText(entry));

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') onClose();
  };

  return (
    <div
      role="dialog"
      aria-label="Log-Eintrag Details"
      className={classes.details}
      data-level={entry.level}
      onKeyDown={onKeyDown}
    >
      <div className={classes.header}>
        <div className={classes.title}>
          <Icon size={16} className={classes.icon} aria-hidden />
          <span>{look.name}</span>
        </div>
        <div className={classes.actions}>
          <IconButton
            label="Details in Zwischenablage kopieren"
            tooltip="Details kopieren"
            icon={<Copy size={14} />}
            onClick={() => void copy()}
          />
          <IconButton
            label="Details-Panel schließen"
            tooltip="Schließen"
            icon={<X size={14} />}
            onClick={onClose}
          />
        </div>
      </div>
      <div className={classes.content}>
        <Row label="Zeit">{formatLogDateTime(entry.timestamp)}</Row>
        <Row label="Nachricht">{entry.message}</Row>
        {entry.category && <Row label="Kategorie">{entry.category}</Row>}
        {entry.durationMs !== undefined && (
          <Row label="Dauer">
            <span className={classes.duration}>
              <Clock size={12} aria-hidden />
              {formatDuration(entry.durationMs)}
            </span>
          </Row>
        )}
        {entry.details && (
          <Row label="Details">
            <pre className={classes.pre}>{entry.details}</pre>
          </Row>
        )}
      </div>
    </div>
  );
}
