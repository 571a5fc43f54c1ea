import { Center, Group, Text, Title } from '@mantine/core';
import { useEffect } from 'react';
import { formatRowCount } from '../../format';
import { Button, DataGrid, type DataGridClassNames } from '../../kit';
import {
  closeTableData,
  loadTablePage,
  slotFor,
  tableKey,
  useTableDataSlot,
} from '../../stores/ViewDataStore';
import classes from './TableDataView.module.css';
import { pageCount } from './tableData';

export interface TableDataViewProps {
  schemaName: string;
  tableName: string;
  serverId: string;
}

const GRID_CLASSES: DataGridClassNames = {
  headCell: classes.headCell,
  head: classes.headInner,
  name: classes.columnName,
  type: classes.columnType,
  cell: classes.cell,
  null: classes.null,
};

/** The rows of one table, a page of 100 at a time, with an exact total and a pager. */
export function TableDataView({ schemaName, tableName, serverId }: TableDataViewProps) {
  const { current, data, loading, error } = slotFor(
    useTableDataSlot(),
    tableKey({ serverId, schemaName, tableName }),
  );
  // Until the slot answers for this table, page one of it is loading over the held rows.
  const page = current ? data.page : 0;

  useEffect(() => closeTableData, []);
  useEffect(() => {
    loadTablePage({ serverId, schemaName, tableName }, 0);
  }, [serverId, schemaName, tableName]);

  const goTo = (next: number) => loadTablePage({ serverId, schemaName, tableName }, next);

  if (loading && data.rows.length === 0) {
    return (
      <Center className={classes.fill}>
        <Text c="dimmed">Loading data...</Text>
      </Center>
    );
  }
  if (error !== null) {
    return (
      <Center className={classes.fill}>
        <Text c="red" className={classes.failure}>
          {error}
        </Text>
      </Center>
    );
  }

  const pages = pageCount(data.total);
  return (
    <div className={classes.view}>
      <Group className={classes.header} justify="space-between" wrap="nowrap">
        <Title order={4} className={classes.heading}>
          {schemaName}.{tableName}
        </Title>
        <Text size="sm" c="dimmed">
          {formatRowCount(data.total)}
        </Text>
      </Group>
      <div className={classes.grid}>
        <DataGrid
          columns={data.columns}
          rows={data.rows}
          minColumnWidth={120}
          classNames={GRID_CLASSES}
        />
      </div>
      {pages > 1 && <Pager page={page} pages={pages} onGoTo={goTo} />}
    </div>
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
