import { Badge, Center, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import type { QueryResult, ServerNotice } from '../../api/types';
import { formatDuration, formatResultAge, formatRowCount, formatRowsAffected } from '../../format';
import { DataGrid, type DataGridClassNames } from '../../kit';
import classes from './QueryResults.module.css';
import { ServerNotices } from './ServerNotices';
import { truncationNote } from './truncationNote';

export interface QueryResultsProps {
  result: QueryResult;
  executionTimeMs?: number;
  /** Milliseconds since the epoch at which the result arrived. */
  executedAt?: number;
  /** The rows a data change wrote, when the statement was one. */
  rowsAffected?: number;
  /** The statement was to end the transaction, and the server rolled it back instead. */
  rolledBack?: boolean;
  /** What the server said while the statement ran, in order. */
  notices?: readonly ServerNotice[];
  /** Notices past the kept ones, only counted. */
  noticesDropped?: number;
}

/** What the results area says when the server answered a COMMIT with ROLLBACK. */
const ROLLED_BACK_TEXT =
  'Transaction rolled back: the server answered ROLLBACK, nothing was committed';

/** The age of the result, redrawn every second on its own so the table is not drawn again. */
function ResultAge({ executedAt }: { executedAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, []);
  return (
    <Text size="xs" c="dimmed">
      {formatResultAge(now - executedAt)}
    </Text>
  );
}

const GRID_CLASSES: DataGridClassNames = {
  headCell: classes.headCell,
  head: classes.head,
  type: classes.type,
  cell: classes.cell,
  null: classes.null,
};

/** The result of a query tab's last completed run, under what the server said while it ran. */
export function QueryResults({ notices = [], noticesDropped = 0, ...outcome }: QueryResultsProps) {
  const body = <RunOutcome {...outcome} />;
  if (notices.length === 0 && noticesDropped === 0) return body;
  return (
    <div className={classes.root}>
      <ServerNotices notices={notices} dropped={noticesDropped} />
      <div className={classes.outcome}>{body}</div>
    </div>
  );
}

/** The rows of the run, or what it did when it returned none. */
function RunOutcome({
  result,
  executionTimeMs,
  executedAt,
  rowsAffected,
  rolledBack = false,
}: Omit<QueryResultsProps, 'notices' | 'noticesDropped'>) {
  const { columns, rows, totalRowCount, hasMore } = result;
  if (rolledBack) {
    return (
      <Center className={classes.empty}>
        <Text c="yellow" role="status">
          {ROLLED_BACK_TEXT}
        </Text>
      </Center>
    );
  }
  // Only a statement without a result set has no columns; a result set without rows keeps its grid.
  if (columns.length === 0) {
    return (
      <Center className={classes.empty}>
        <Text c="dimmed">
          {rowsAffected === undefined ? 'No results returned' : formatRowsAffected(rowsAffected)}
        </Text>
      </Center>
    );
  }
  const note = truncationNote(rows.length, totalRowCount);
  return (
    <div className={classes.root}>
      <div className={classes.header}>
        <Text size="sm">
          {formatRowCount(rows.length)}
          {note && (
            <Text span c="dimmed" inherit>
              {' '}
              {note}
            </Text>
          )}
        </Text>
        {executionTimeMs !== undefined && (
          <Badge size="sm" variant="light" color="gray" className={classes.duration}>
            {formatDuration(executionTimeMs)}
          </Badge>
        )}
        {executedAt !== undefined && <ResultAge key={executedAt} executedAt={executedAt} />}
        {hasMore && (
          <Text size="xs" c="yellow">
            More results available
          </Text>
        )}
      </div>
      <div className={classes.grid}>
        <DataGrid columns={columns} rows={rows} minColumnWidth={100} classNames={GRID_CLASSES} />
      </div>
    </div>
  );
}
