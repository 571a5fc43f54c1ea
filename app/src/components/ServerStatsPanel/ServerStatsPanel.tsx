import { Group, Table, Text } from '@mantine/core';
import { useEffect, useState, type ReactNode } from 'react';
import { formatBytes } from '../../format';
import { Button } from '../../kit';
import {
  closeStats,
  loadStatsPage,
  slotFor,
  slotKey,
  STATS_PAGES,
  useStatsSlot,
  type StatsData,
  type StatsPage,
} from '../../stores/ViewDataStore';
import classes from './ServerStatsPanel.module.css';

export interface ServerStatsPanelProps {
  serverId: string;
}

const tick = (flag: boolean) => (flag ? '✓' : '');

const pageLabel = (page: StatsPage) => page[0].toUpperCase() + page.slice(1);

/** A server's database statistics, roles, functions and indexes, one page at a time. */
export function ServerStatsPanel({ serverId }: ServerStatsPanelProps) {
  const [page, setPage] = useState<StatsPage>('stats');
  const { data, loading, error } = slotFor(useStatsSlot(), slotKey(serverId, page));

  useEffect(() => closeStats, []);
  useEffect(() => loadStatsPage(serverId, page), [serverId, page]);

  let body: ReactNode;
  if (loading) body = <Text c="dimmed">Loading...</Text>;
  else if (error !== null)
    body = (
      <Text c="red" className={classes.failure}>
        {error}
      </Text>
    );
  else body = <PageContent page={page} data={data} />;

  return (
    <div className={classes.panel}>
      <Group gap="xs" className={classes.pages}>
        {STATS_PAGES.map((id) => (
          <Button
            key={id}
            size="xs"
            variant={id === page ? 'primary' : 'secondary'}
            aria-pressed={id === page}
            onClick={() => setPage(id)}
          >
            {pageLabel(id)}
          </Button>
        ))}
      </Group>
      <div className={classes.body}>{body}</div>
    </div>
  );
}

function StatCard({ label, value, wide }: { label: string; value: ReactNode; wide?: boolean }) {
  return (
    <div className={wide ? `${classes.card} ${classes.wide}` : classes.card}>
      <Text className={classes.cardLabel}>{label}</Text>
      <div className={classes.cardValue}>{value}</div>
    </div>
  );
}

function DataTable({ head, rows }: { head: string[]; rows: ReactNode[][] }) {
  return (
    <Table striped highlightOnHover>
      <Table.Thead>
        <Table.Tr>
          {head.map((title) => (
            <Table.Th key={title}>{title}</Table.Th>
          ))}
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {rows.map((cells, index) => (
          <Table.Tr key={index}>
            {cells.map((cell, column) => (
              <Table.Td key={column}>{cell}</Table.Td>
            ))}
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}

const mono = (text: string) => <span className={classes.mono}>{text}</span>;

function PageContent({ page, data }: { page: StatsPage; data: StatsData }) {
  switch (page) {
    case 'stats': {
      const { stats } = data;
      if (!stats) return null;
      return (
        <div className={classes.cards}>
          <StatCard label="Database" value={stats.databaseName} />
          <StatCard label="Size" value={formatBytes(stats.sizeBytes)} />
          <StatCard label="Tables" value={stats.tableCount} />
          <StatCard label="Indexes" value={stats.indexCount} />
          <StatCard
            label="Connections"
            value={`${stats.activeConnections} / ${stats.maxConnections}`}
          />
          <StatCard
            label="PostgreSQL Version"
            value={<span className={classes.version}>{stats.postgresVersion}</span>}
            wide
          />
        </div>
      );
    }
    case 'users':
      return (
        <DataTable
          head={['Name', 'Superuser', 'Can Login', 'Create DB', 'Create Role', 'Member Of']}
          rows={data.users.map((user) => [
            user.name,
            tick(user.isSuperuser),
            tick(user.canLogin),
            tick(user.canCreateDb),
            tick(user.canCreateRole),
            user.memberOf.length > 0 ? user.memberOf.join(', ') : '-',
          ])}
        />
      );
    case 'functions':
      return (
        <DataTable
          head={['Schema', 'Name', 'Arguments', 'Returns', 'Language']}
          rows={data.functions.map((fn) => [
            fn.schemaName,
            fn.functionName,
            mono(fn.arguments || '-'),
            mono(fn.returnType),
            fn.language,
          ])}
        />
      );
    case 'indexes':
      return (
        <DataTable
          head={['Schema', 'Table', 'Index', 'Columns', 'Type', 'Unique', 'Size']}
          rows={data.indexes.map((index) => [
            index.schemaName,
            index.tableName,
            index.indexName,
            mono(index.columns.join(', ')),
            index.indexType,
            tick(index.isUnique),
            formatBytes(index.sizeBytes),
          ])}
        />
      );
  }
}
