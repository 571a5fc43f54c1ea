import { Text } from '@mantine/core';
import { CircleCheckBig, CircleX, Clock, Copy, Trash2, TriangleAlert } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { formatDuration, formatHistoryAge, formatRowCount } from '../../format';
import { Button, IconButton } from '../../kit';
import { copyToClipboard } from '../../stores/clipboard';
import {
  historyForServer,
  useQueryHistoryStore,
  type QueryHistoryEntry,
  type QueryHistoryStatus,
} from '../../stores/QueryHistoryStore';
import classes from './QueryHistoryPanel.module.css';
import { sqlPreview } from './sqlPreview';

export interface QueryHistoryPanelProps {
  /** Shows only this server's statements; all of them when absent. */
  serverId?: string;
  onSelectQuery(sql: string): void;
  onClose(): void;
}

const COPIED_MS = 2000;

const STATUS_ICONS: Record<
  QueryHistoryStatus,
  { Icon: typeof Clock; color: string; label: string }
> = {
  success: { Icon: CircleCheckBig, color: 'var(--mantine-color-green-6)', label: 'success' },
  error: { Icon: CircleX, color: 'var(--mantine-color-red-6)', label: 'error' },
  cancelled: { Icon: TriangleAlert, color: 'var(--mantine-color-yellow-6)', label: 'cancelled' },
  rolledBack: {
    Icon: TriangleAlert,
    color: 'var(--mantine-color-orange-6)',
    label: 'rolled back',
  },
};

interface EntryCardProps {
  entry: QueryHistoryEntry;
  now: number;
  copied: boolean;
  onSelect(sql: string): void;
  onCopy(entry: QueryHistoryEntry): void;
  onRemove(id: string): void;
}

function EntryCard({ entry, now, copied, onSelect, onCopy, onRemove }: EntryCardProps) {
  const { Icon, color, label } = STATUS_ICONS[entry.status];
  const act = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
  return (
    <div
      className={classes.card}
      title={entry.sql}
      role="button"
      tabIndex={0}
      onClick={() => onSelect(entry.sql)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget || event.key !== 'Enter') return;
        // The editor takes the focus at once: the key must not go on to it as a line break.
        event.preventDefault();
        onSelect(entry.sql);
      }}
    >
      <div className={classes.meta}>
        <Icon size={14} color={color} aria-label={label} />
        <span>{formatHistoryAge(new Date(entry.executedAt), now)}</span>
        <span>{formatDuration(entry.durationMs)}</span>
        {entry.rowCount !== undefined && <span>{formatRowCount(entry.rowCount)}</span>}
        {/* Outside the actions, which hide when the pointer leaves: the mark stays its 2 s. */}
        {copied && <span className={classes.copied}>Copied!</span>}
        <div className={classes.actions}>
          <IconButton
            label="Copy to clipboard"
            tooltip={false}
            title="Copy to clipboard"
            size="xs"
            icon={<Copy size={12} />}
            onClick={act(() => onCopy(entry))}
          />
          <IconButton
            label="Remove from history"
            tooltip={false}
            title="Remove from history"
            size="xs"
            icon={<Trash2 size={12} />}
            onClick={act(() => onRemove(entry.id))}
          />
        </div>
      </div>
      <div className={classes.preview}>{sqlPreview(entry.sql)}</div>
      {entry.errorMessage !== undefined && (
        <div className={classes.error}>{entry.errorMessage}</div>
      )}
    </div>
  );
}

/** "Copied!" beside one entry for two seconds after its statement reached the clipboard. */
function useCopiedMark() {
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = (entry: QueryHistoryEntry) => {
    void copyToClipboard(entry.sql).then((copied) => {
      if (!copied) return;
      window.clearTimeout(timer.current);
      setCopiedId(entry.id);
      timer.current = window.setTimeout(() => setCopiedId(null), COPIED_MS);
    });
  };
  return { copiedId, copy };
}

/** The past statements of a server; choosing one puts it back into the editor. */
export function QueryHistoryPanel({ serverId, onSelectQuery, onClose }: QueryHistoryPanelProps) {
  const history = useQueryHistoryStore((s) => s.history);
  const entries = useMemo(
    () => (serverId === undefined ? history : historyForServer(history, serverId)),
    [history, serverId],
  );
  const { copiedId, copy } = useCopiedMark();
  // Ages are worked out when the panel opens; no timer redraws them.
  const [now] = useState(() => Date.now());
  const { clearHistory, removeEntry } = useQueryHistoryStore.getState();

  return (
    <div className={classes.root}>
      <div className={classes.header}>
        <Clock size={16} />
        <Text fw={600} size="sm">
          Query History
        </Text>
        <div className={classes.headerActions}>
          <Button
            variant="ghost"
            size="sm"
            icon={<Trash2 size={14} />}
            disabled={entries.length === 0}
            onClick={clearHistory}
          >
            Clear All
          </Button>
          <Button variant="ghost" size="sm" onClick={onClose}>
            Close
          </Button>
        </div>
      </div>
      <div className={classes.list}>
        {entries.length === 0 ? (
          <Text c="dimmed" size="sm" className={classes.empty}>
            No queries in history yet. Execute a query to see it here.
          </Text>
        ) : (
          entries.map((entry) => (
            <EntryCard
              key={entry.id}
              entry={entry}
              now={now}
              copied={copiedId === entry.id}
              onSelect={onSelectQuery}
              onCopy={copy}
              onRemove={removeEntry}
            />
          ))
        )}
      </div>
    </div>
  );
}
