// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { nodeIds } from '../nodeIds';
import type { TreeNodeData } from '../types';
import { createTreeStore, NO_CHILDREN, serversToForget } from './TreeStore';

const A = '11111111-1111-4111-8111-111111111111';
// Holds A's id as a substring: matching by substring would clear it with A.
const B = `${A}0`;

const leaf = (id: string): TreeNodeData => ({
  id,
  type: 'column',
  name: id,
  parentId: null,
  hasChildren: false,
  icon: 'columns',
  serverId: '',
  isPrimaryKey: false,
});

describe('TreeStore', () => {
  it('toggles, sets and collapses expansion; absent keys read as collapsed', () => {
    const store = createTreeStore();
    const s = () => store.getState();
    expect(s().isExpanded('x')).toBe(false);
    s().toggleExpanded('x');
    expect(s().isExpanded('x')).toBe(true);
    s().toggleExpanded('x');
    s().setExpanded('y', true);
    expect(s().expanded).toEqual({ x: false, y: true });
    s().collapseAll();
    expect(s().expanded).toEqual({});
  });

  it('replaces only the changed map, so a row watching another map sees no change', () => {
    const store = createTreeStore();
    const before = store.getState();
    store.getState().setChildren('n', []);
    const after = store.getState();
    expect(after.loadedChildren).not.toBe(before.loadedChildren);
    expect(after.expanded).toBe(before.expanded);
    expect(after.hasLoadedChildren('n')).toBe(true);
    expect(after.hasLoadedChildren('m')).toBe(false);
    expect(after.getChildren('m')).toBe(NO_CHILDREN);
    expect(after.getChildren('other')).toBe(after.getChildren('m'));
  });

  it('reads loading, errors, selection and focus with their defaults', () => {
    const store = createTreeStore();
    const s = () => store.getState();
    expect([s().isLoading('n'), s().getError('n'), s().isSelected('n')]).toEqual([
      false,
      null,
      false,
    ]);
    s().setLoading('n', true);
    s().setError('n', 'Failed to load');
    s().setSelected('n');
    s().setFocused('m');
    expect([
      s().isLoading('n'),
      s().getError('n'),
      s().isSelected('n'),
      s().isFocused('m'),
    ]).toEqual([true, 'Failed to load', true, true]);
  });

  it("forgets exactly one server's keys, and its selection but not focus", () => {
    const store = createTreeStore();
    const s = () => store.getState();
    const aIds = [
      nodeIds.server(A),
      nodeIds.queryEditor(A),
      nodeIds.schemas(A),
      nodeIds.users(A),
      nodeIds.schema(A, 'public'),
      nodeIds.category(A, 'public', 'tables'),
      nodeIds.table(A, 'public', 'orders'),
    ];
    // B's own ids, one of them naming A's id as a schema
    const bIds = [
      nodeIds.server(B),
      nodeIds.schemas(B),
      nodeIds.schema(B, A),
      nodeIds.table(B, A, 'x'),
    ];
    for (const id of [...aIds, ...bIds]) {
      s().setExpanded(id, true);
      s().setChildren(id, [leaf(`${id}:c`)]);
      s().setLoading(id, false);
      s().setError(id, null);
    }
    s().setSelected(nodeIds.schema(A, 'public'));
    s().setFocused(nodeIds.schema(A, 'public'));
    s().clearServerData(A);
    for (const map of [s().expanded, s().loadedChildren, s().loading, s().errors]) {
      expect(Object.keys(map).sort()).toEqual([...bIds].sort());
    }
    expect(s().selectedId).toBeNull();
    expect(s().focusedId).toBe(nodeIds.schema(A, 'public'));

    s().setSelected(nodeIds.server(B));
    s().clearServerData(A);
    expect(s().selectedId).toBe(nodeIds.server(B));
  });

  it('takes an answer only from the latest fetch of a node, in the same connection', () => {
    const store = createTreeStore();
    const s = () => store.getState();
    const table = nodeIds.table(A, 'public', 'orders');
    const first = s().beginLoad(table, A);
    const second = s().beginLoad(table, A);
    const other = s().beginLoad(nodeIds.table(B, 'public', 'orders'), B);
    expect([s().isCurrentLoad(first), s().isCurrentLoad(second)]).toEqual([false, true]);

    s().clearServerData(A);
    expect(s().isCurrentLoad(second)).toBe(false);
    expect(s().isCurrentLoad(other)).toBe(true);
    const afterReconnect = s().beginLoad(table, A);
    expect(s().isCurrentLoad(afterReconnect)).toBe(true);
  });

  it('forgets a catalogue when its server disconnects or connects anew', () => {
    const state = (
      serverId: string,
      status: 'connected' | 'connecting' | 'disconnected' | 'error',
      connectedAt?: string,
    ) => ({ serverId, status, connectedAt });
    const earlier = '2026-12-14T10:00:00.000Z';
    expect(
      serversToForget(
        {
          a: state('a', 'connecting', earlier),
          b: state('b', 'connected'),
          c: state('c', 'connected'),
          d: state('d', 'connected'),
          f: state('f', 'connecting', earlier),
        },
        {
          a: state('a', 'connected', '2026-12-14T11:00:00.000Z'),
          b: state('b', 'disconnected'),
          c: state('c', 'connected'),
          d: state('d', 'error'),
          e: state('e', 'connected', earlier),
          // A failed connect put back the session it had: its catalogue still holds.
          f: state('f', 'connected', earlier),
        },
      ),
    ).toEqual(['a', 'b', 'e']);
  });
});
