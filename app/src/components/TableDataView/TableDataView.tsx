import { Center, Group, Text, Title } from '@mantine/core';
import { useEffect } from 'react';
import { TableVirtuoso } from 'react-virtuoso';
import type { ColumnMeta, Row } from '../../api/types';
import { formatRowCount } from '../../format';
import { Button } from '../../kit';
import {
  closeTableData,
  loadTablePage,
  tableKey,
  useTableDataSlot,
} from '../../stores/ViewDataStore';
import classes from './TableDataView.module.css';
import { cellText, pageCount } from './tableData';

export interface TableDataViewProps {
  schemaName: string;
  tableName: string;
  serverId: string;
}

/** The rows of one table, a page of 100 at a time, with an exact total and a pager. */
export function TableDataView({ schemaName, tableName, serverId }: TableDataViewProps) {
  const slot = useTableDataSlot();
  // Until the slot answers for this table, page one of it is loading over the held rows.
  const current = slot.key === tableKey({ serverId, schemaName, tableName });
  const state = {
    ...slot.data,
    page: current ? slot.data.page : 0,
    loading: !current || slot.loading,
    error: current ? slot.error : null,
  };
  const { page } = state;

  useEffect(() => closeTableData, []);
  useEffect(() => {
    loadTablePage({ serverId, schemaName, tableName }, 0);
  }, [serverId, schemaName, tableName]);

  const goTo = (next: number) => loadTablePage({ serverId, schemaName, tableName }, next);

  if (state.loading && state.rows.length === 0) {
    return (
      <Center className={classes.fill}>
        <Text c="dimmed">Loading data...</Text>
      </Center>
    );
  }
  if (state.error !== null) {
    return (
      <Center className={classes.fill}>
        <Text c="red">{state.error}</Text>
      </Center>
    );
  }

  const pages = pageCount(state.total);
  return (
    <div className={classes.view}>
      <Group className={classes.header} justify="space-between" wrap="nowrap">
        <Title order={4} className={classes.heading}>
          {schemaName}.{tableName}
        </Title>
        <Text size="sm" c="dimmed">
          {formatRowCount(state.total)}
        </Text>
      </Group>
      <div className={classes.grid}>
        <DataGrid columns={state.columns} rows={state.rows} />
      </div>
      {pages > 1 && <Pager page={page} pages={pages} onGoTo={goTo} />}
    </div>
  );
}

interface DataGridProps {
  columns: ColumnMeta[];
  rows: Row[];
}

function DataGrid({ columns, rows }: DataGridProps) {
  return (
    <TableVirtuoso
      className={classes.scroller}
      data={rows}
      fixedHeaderContent={() => (
        <tr>
          {columns.map((column) => (
            <th key={column.name} className={classes.headCell}>
              <div className={classes.headInner}>
                <div className={classes.columnName}>{column.name}</div>
                <div className={classes.columnType}>{column.dataType}</div>
              </div>
            </th>
          ))}
        </tr>
      )}
      itemContent={(_, row) =>
        columns.map((column) => {
          const value = row[column.name];
          const isNull = value === null || value === undefined;
          return (
            // Table cells ignore a maximum width; the text box inside them keeps it.
            <td key={column.name} className={classes.cell}>
              <div className={isNull ? `${classes.cellText} ${classes.null}` : classes.cellText}>
                {cellText(value)}
              </div>
            </td>
          );
        })
      }
    />
  );
}

interface PagerProps {
  page: number;
  pages: number;
  onGoTo(page: number): void;
}

function Pager({ page, pages, onGoTo }: PagerProps) {
  const first = page === 0;
  const last = page >= pages - 1;
  return (
    <Group className={classes.pager} justify="center" gap="xs" wrap="nowrap">
      <Button variant="secondary" size="xs" disabled={first} onClick={() => onGoTo(0)}>
        ⟪
      </Button>
      <Button variant="secondary" size="xs" disabled={first} onClick={() => onGoTo(page - 1)}>
        ←
      </Button>
      <Text size="sm" className={classes.pageText}>
        Page {page + 1} of {pages}
      </Text>
      <Button variant="secondary" size="xs" disabled={last} onClick={() => onGoTo(page + 1)}>
        →
      </Button>
      <Button variant="secondary" size="xs" disabled={last} onClick={() => onGoTo(pages - 1)}>
        ⟫
      </Button>
    </Group>
  );
}
