import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useQueryStore } from '../../stores/QueryStore';
import type { TreeNodeData, TreeNodeType } from '../../types';
import { getContextMenuItems } from './contextMenu';

const SID = 'sid';

/** A node of the kind; the menu reads only its kind, its server and `fields`. */
const node = (type: TreeNodeType, fields: Partial<TreeNodeData> = {}): TreeNodeData =>
  ({
    id: `${type}:${SID}:x`,
    type,
    name: 'x',
    parentId: null,
    hasChildren: false,
    icon: type,
    serverId: SID,
    ...fields,
  }) as TreeNodeData;

const entries = (n: TreeNodeData, onEditServer = vi.fn()) =>
  getContextMenuItems(n, { onEditServer }).map(
    (item) =>
      `${item.id}:${item.label}${item.disabled ? ' (disabled)' : ''}${item.danger ? ' (red)' : ''}`,
  );

beforeEach(() => useQueryStore.setState({ queries: {} }));

describe('context menu entries', () => {
  it.each<[string, TreeNodeData, string[]]>([
    [
      'a connected server',
      node('server', { isConnected: true }),
      [
        'disconnect:Disconnect',
        'new-query:New Query',
        'refresh:Refresh',
        'edit:Edit Server',
        'remove:Remove Server (red)',
      ],
    ],
    [
      'a server that is not connected',
      node('server', { isConnected: false }),
      ['connect:Connect', 'edit:Edit Server', 'remove:Remove Server (red)'],
    ],
    ['a schema', node('schema'), ['refresh:Refresh']],
    ['a category', node('category'), ['refresh:Refresh']],
    [
      'a table',
      node('table'),
      [
        'view-data:View Data',
        'view-structure:View Structure',
        'generate-select:Generate SELECT',
        'generate-insert:Generate INSERT',
      ],
    ],
    ['a function', node('function'), ['view-definition:View Definition', 'execute:Execute']],
    ['an index', node('index'), ['view-definition:View Definition']],
    ['a user', node('user'), ['view-details:View Details']],
    ['a query', node('query'), ['open:Open', 'rename:Rename', 'delete:Delete (red)']],
    ['the query editor', node('queryEditor'), ['new-query:Create Query', 'refresh:Refresh']],
    ['a column', node('column'), []],
  ])('for %s', (_, n, expected) => {
    expect(entries(n)).toEqual(expected);
  });

  it('disables creating a query at the maximum, naming it', () => {
    for (let i = 0; i < 10; i++) useQueryStore.getState().createQuery(SID);
    expect(entries(node('server', { isConnected: true }))[1]).toBe(
      'new-query:New Query (max 10) (disabled)',
    );
    expect(entries(node('queryEditor'))[0]).toBe('new-query:Create Query (max 10) (disabled)');
    // another server is not affected
    expect(entries({ ...node('queryEditor'), serverId: 'other' })[0]).toBe(
      'new-query:Create Query',
    );
  });

  it('Connect and Edit Server open the dialog for the server', () => {
    const onEditServer = vi.fn();
    const items = getContextMenuItems(node('server', { isConnected: false }), { onEditServer });
    items[0].onClick();
    items[1].onClick();
    expect(onEditServer.mock.calls).toEqual([[SID], [SID]]);
  });
});
