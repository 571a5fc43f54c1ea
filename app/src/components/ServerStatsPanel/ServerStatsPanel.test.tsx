import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPendingBridge, sent, type PendingCall } from '../../test/fakeBridge';
import { bodyRowTexts, renderWithProviders } from '../../test/render';
import { ServerStatsPanel } from './ServerStatsPanel';

let calls: PendingCall[];

beforeEach(() => {
  calls = installPendingBridge();
});

afterEach(() => vi.restoreAllMocks());

const stats = {
  databaseName: 'shop',
  sizeBytes: 1048576,
  tableCount: 12,
  indexCount: 30,
  activeConnections: 3,
  maxConnections: 100,
  postgresVersion: 'PostgreSQL 15.8',
};

const users = [
  {
    name: 'admin',
    isSuperuser: true,
    canLogin: true,
    canCreateDb: false,
    canCreateRole: false,
    memberOf: [],
  },
  {
    name: 'app',
    isSuperuser: false,
    canLogin: true,
    canCreateDb: true,
    canCreateRole: false,
    memberOf: ['readers', 'writers'],
  },
];

const last = () => calls[calls.length - 1];
const settle = (call: PendingCall, outcome: unknown, fail = false) =>
  act(async () => (fail ? call.reject(outcome) : call.resolve(outcome)));
const choose = (page: string) => fireEvent.click(screen.getByRole('button', { name: page }));

describe('ServerStatsPanel', () => {
  it('shows the statistics cards with the size and connections', async () => {
    renderWithProviders(<ServerStatsPanel serverId="s1" />);
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    expect(sent(last())).toEqual(['db_get_stats', { serverId: 's1' }]);
    await settle(last(), { stats });
    expect(screen.getByText('shop')).toBeInTheDocument();
    expect(screen.getByText('1.0 MB')).toBeInTheDocument();
    expect(screen.getByText('3 / 100')).toBeInTheDocument();
    expect(screen.getByText('PostgreSQL 15.8')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Stats' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('lists roles, functions and indexes, fetching a page each time it is chosen', async () => {
    renderWithProviders(<ServerStatsPanel serverId="s1" />);
    await settle(last(), { stats });

    choose('Users');
    await settle(last(), { users });
    expect(bodyRowTexts()).toEqual([
      ['admin', '✓', '✓', '', '', '-'],
      ['app', '', '✓', '✓', '', 'readers, writers'],
    ]);

    choose('Functions');
    expect(sent(last())).toEqual(['db_list_functions', { serverId: 's1' }]);
    const fn = {
      schemaName: 'public',
      functionName: 'now2',
      arguments: '',
      returnType: 'int',
      language: 'sql',
    };
    await settle(last(), { functions: [fn] });
    expect(bodyRowTexts()).toEqual([['public', 'now2', '-', 'int', 'sql']]);

    choose('Indexes');
    expect(sent(last())).toEqual(['db_list_indexes', { serverId: 's1' }]);
    const index = {
      schemaName: 'public',
      tableName: 'orders',
      indexName: 'orders_pkey',
      columns: ['a', 'b'],
      isUnique: true,
      isPrimary: true,
      sizeBytes: 1023,
      indexType: 'btree',
    };
    await settle(last(), { indexes: [index] });
    expect(bodyRowTexts()).toEqual([
      ['public', 'orders', 'orders_pkey', 'a, b', 'btree', '✓', '1023 B'],
    ]);

    choose('Stats');
    expect(calls.filter((call) => call.command === 'db_get_stats')).toHaveLength(2);
  });

  it('shows the fixed failure text and the reason in place of the page', async () => {
    renderWithProviders(<ServerStatsPanel serverId="s1" />);
    await settle(last(), 'Query failed: db error', true);
    expect(screen.getByText('Failed to load data: Query failed: db error')).toBeInTheDocument();
  });

  it('drops a late answer or failure of a page or server it has left', async () => {
    const { rerender } = renderWithProviders(<ServerStatsPanel serverId="s1" />);
    const firstStats = last();
    choose('Users');
    const usersCall = last();
    choose('Functions');
    await settle(usersCall, 'late', true);
    await settle(firstStats, { stats });
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    expect(screen.queryByText('Failed to load data')).toBeNull();

    const functionsOfS1 = last();
    rerender(<ServerStatsPanel serverId="s2" />);
    expect(sent(last())).toEqual(['db_list_functions', { serverId: 's2' }]);
    const functionsOfS2 = last();
    await settle(functionsOfS1, 'late', true);
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    await settle(functionsOfS2, { functions: [] });
    expect(screen.queryByText('Loading...')).toBeNull();
    expect(screen.getByRole('columnheader', { name: 'Arguments' })).toBeInTheDocument();
  });
});
