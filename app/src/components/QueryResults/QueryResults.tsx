import { Badge, Center, Text } from '@mantine/core';
import { memo, useEffect, useState } from 'react';
import type { ColumnMeta, QueryResult, Row } from '../../api/types';
import { cellText, formatDuration, formatResultAge, formatRowCount } from '../../format';
import classes from './QueryResults.module.css';
import { truncationNote } from './truncationNote';

export interface QueryResultsProps {
  result: QueryResult;
  executionTimeMs?: number;
  /** Milliseconds since the epoch at which the result arrived. */
  executedAt?: number;
}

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

function Cell({ row, column }: { row: Row; column: ColumnMeta }) {
  const value = row[column.name];
  // Table cells ignore a maximum width; the box inside keeps it.
  return (
    <td>
      <div className={value === null ? `${classes.cell} ${classes.null}` : classes.cell}>
        {cellText(value)}
      </div>
    </td>
  );
}

/** Every row as a plain table: the editor's row limit keeps it to a thousand rows. */
const ResultTable = memo(function ResultTable({
  columns,
  rows,
}: Pick<QueryResult, 'columns' | 'rows'>) {
  return (
    <table className={classes.table}>
      <thead>
        <tr>
          {columns.map((column, i) => (
            <th key={i}>
              <div className={classes.head}>
                <div>{column.name}</div>
                <div className={classes.type}>{column.dataType}</div>
              </div>
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((row, r) => (
          <tr key={r}>
            {columns.map((column, c) => (
              <Cell key={c} row={row} column={column} />
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
});

/** The result of a query tab's last completed run. */
export function QueryResults({ result, executionTimeMs, executedAt }: QueryResultsProps) {
  const { columns, rows, totalRowCount, hasMore } = result;
  if (rows.length === 0) {
    return (
      <Center className={classes.empty}>
        <Text c="dimmed">No results returned</Text>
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
      <div className={classes.scroll}>
        <ResultTable columns={columns} rows={rows} />
      </div>
    </div>
  );
}
