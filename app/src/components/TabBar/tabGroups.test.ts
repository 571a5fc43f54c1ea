// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ConnectionState, ServerConfig, TabInfo } from '../../types';
import { groupTabs, reorderPositions, shownServerId, shownTabs } from './tabGroups';

const server = (id: string): ServerConfig => ({
  id,
  name: id.toUpperCase(),
  host: 'h',
  port: 5432,
  username: 'u',
  database: 'd',
  sslMode: 'prefer',
  createdAt: '2026-01-01T00:00:00.000Z',
});

const tab = (id: string, serverId: string): TabInfo => ({
  id,
  nodeId: `table:${serverId}:public:${id}`,
  title: id,
  icon: 'table',
  type: 'table',
  schemaName: 'public',
  tableName: id,
  serverId,
  isDirty: false,
  closable: true,
});

const connected = (...ids: string[]): Record<string, ConnectionState> =>
  Object.fromEntries(ids.map((id) => [id, { serverId: id, status: 'connected' as const }]));

// Saved in the order s1, s2, s3; tabs in strip order: s2's first.
const servers = [server('s1'), server('s2'), server('s3')];
const tabs = [tab('b1', 's2'), tab('a1', 's1'), tab('a2', 's1'), tab('c1', 's3')];

describe('which tabs the strip shows', () => {
  it.each([
    {
      case: 'no connected server with tabs: all tabs, no server row',
      states: { s1: { serverId: 's1', status: 'error' as const } },
      chosen: null,
      active: 'a1',
      listed: [],
      shown: null,
    },
    {
      case: 'one connected server: its tabs only, others hidden',
      states: connected('s1'),
      chosen: 's2',
      active: 'b1',
      listed: [['s1', 2]],
      shown: 's1',
    },
    {
      case: 'two connected: the chosen server',
      states: connected('s1', 's2'),
      chosen: 's2',
      active: 'a1',
      listed: [
        ['s1', 2],
        ['s2', 1],
      ],
      shown: 's2',
    },
    {
      case: 'two connected, chosen server has no tabs: the active tab’s server',
      states: connected('s1', 's2'),
      chosen: 'gone',
      active: 'b1',
      listed: [
        ['s1', 2],
        ['s2', 1],
      ],
      shown: 's2',
    },
    {
      case: 'two connected, nothing chosen or active: the first saved server with tabs',
      states: connected('s1', 's2'),
      chosen: null,
      active: null,
      listed: [
        ['s1', 2],
        ['s2', 1],
      ],
      shown: 's1',
    },
  ])('$case', ({ states, chosen, active, listed, shown }) => {
    const groups = groupTabs(tabs, servers, states);
    expect(groups.servers.map((entry) => [entry.server.id, entry.tabCount])).toEqual(listed);
    const activeTab = tabs.find((t) => t.id === active);
    const shownId = shownServerId(groups, chosen, activeTab);
    expect(shownId).toBe(shown);
    const expected = shown === null ? tabs : tabs.filter((t) => t.serverId === shown);
    expect(shownTabs(tabs, groups, shownId)).toEqual(expected);
  });
});

describe('reorderPositions', () => {
  const shown = tabs.filter((t) => t.serverId === 's1');

  it('maps shown positions to positions in the whole list', () => {
    expect(reorderPositions(tabs, shown, 0, 1)).toEqual([1, 2]);
    expect(reorderPositions(tabs, tabs, 3, 0)).toEqual([3, 0]);
  });

  it.each([
    ['no drag under way', null, 1],
    ['dropped on itself', 1, 1],
    ['a position that is not shown', 0, 5],
  ])('moves nothing when %s', (_, from, to) => {
    expect(reorderPositions(tabs, shown, from, to)).toBeNull();
  });
});
