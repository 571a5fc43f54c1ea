// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TabSource, TabTarget } from '../types';
import { createTabStore, moveItem } from './TabStore';

afterEach(() => vi.useRealTimers());

/** A table node of the server; its last id segment is the table's name. */
const node = (id: string, serverId = 's1', target?: TabTarget): TabSource => {
  const name = id.split(':').pop() ?? id;
  return {
    id,
    name,
    icon: 'table',
    target: target ?? { type: 'table', serverId, schemaName: 'public', tableName: name },
  };
};

/** A store holding tabs A, B, C (in that order) for server s1; the last opened is active. */
function storeWithTabs() {
  const store = createTabStore();
  for (const name of ['A', 'B', 'C']) {
    store.getState().openTab(node(`table:s1:public:${name}`));
  }
  const [a, b, c] = store.getState().tabs.map((tab) => tab.id);
  return { store, a, b, c };
}

describe('TabStore', () => {
  it('makes a tab from a node, carrying its target', () => {
    const store = createTabStore();
    // The names come from the target, never from the id.
    const target: TabTarget = {
      type: 'table',
      serverId: 'sid',
      schemaName: 'my:schema',
      tableName: 'odd:na%3Ame',
    };
    store.getState().openTab(node('table:sid:public:orders', 'sid', target));
    const [tab] = store.getState().tabs;
    expect(tab).toEqual({
      id: expect.stringMatching(/^tab-/),
      nodeId: 'table:sid:public:orders',
      title: 'orders',
      icon: 'table',
      type: 'table',
      serverId: 'sid',
      schemaName: 'my:schema',
      tableName: 'odd:na%3Ame',
      isDirty: false,
      closable: true,
    });
    expect(store.getState().activeTabId).toBe(tab.id);
  });

  it('gives tabs opened within one millisecond ids of their own', () => {
    vi.useFakeTimers({ now: 1765000000123, toFake: ['Date'] });
    const { store, a, b, c } = storeWithTabs();
    expect(new Set([a, b, c]).size).toBe(3);
    store.getState().closeTab(a);
    expect(store.getState().tabs.map((tab) => tab.id)).toEqual([b, c]);
  });

  it('a node that carries no target opens no tab', () => {
    const store = createTabStore();
    store.getState().openTab({ ...node('column:s1:public:t:c'), target: undefined });
    expect(store.getState().tabs).toEqual([]);
    expect(store.getState().activeTabId).toBeNull();
  });

  it('activates the existing tab of a node instead of opening a second one', () => {
    const { store, a } = storeWithTabs();
    store.getState().openTab({ ...node('table:s1:public:A'), name: 'renamed' });
    expect(store.getState().tabs).toHaveLength(3);
    expect(store.getState().activeTabId).toBe(a);
    expect(store.getState().tabs[0].title).toBe('A');
  });

  it('closing the active tab activates its right neighbour, else the one before, else none', () => {
    const { store, a, b, c } = storeWithTabs();
    store.getState().setActiveTab(b);
    const steps: [string, string | null][] = [
      [b, c],
      [c, a],
      [a, null],
    ];
    for (const [closed, nextActive] of steps) {
      store.getState().closeTab(closed);
      expect(store.getState().activeTabId).toBe(nextActive);
    }
    expect(store.getState().tabs).toEqual([]);
  });

  it('closing an inactive tab keeps the active one', () => {
    const { store, a, b, c } = storeWithTabs();
    store.getState().closeTab(a);
    expect(store.getState().activeTabId).toBe(c);
    expect(store.getState().tabs.map((t) => t.id)).toEqual([b, c]);
    store.getState().closeTab('missing');
    expect(store.getState().tabs.map((t) => t.id)).toEqual([b, c]);
  });

  it("closes a server's tabs, keeping the active tab when it remains", () => {
    const { store } = storeWithTabs();
    store.getState().openTab(node('table:s2:public:X', 's2'));
    const x = store.getState().activeTabId!;
    store.getState().closeTabsForServer('s1');
    expect(store.getState().tabs.map((t) => t.id)).toEqual([x]);
    expect(store.getState().activeTabId).toBe(x);

    const second = storeWithTabs();
    second.store.getState().openTab(node('table:s2:public:X', 's2'));
    second.store.getState().openTab(node('table:s2:public:Y', 's2'));
    second.store.getState().closeTabsForServer('s2');
    expect(second.store.getState().activeTabId).toBe(second.a);
    second.store.getState().closeTabsForServer('s1');
    expect(second.store.getState().activeTabId).toBeNull();
  });

  it("closes a server's views, keeping its query tabs and other servers' tabs", () => {
    const { store, b } = storeWithTabs();
    const tabs = store.getState();
    tabs.openTab(node('query:s1:q1', 's1', { type: 'query', serverId: 's1', queryId: 'q1' }));
    tabs.openTab(node('table:s2:public:X', 's2'));
    tabs.setActiveTab(b);
    tabs.closeServerViews('s1');
    expect(store.getState().tabs.map((t) => t.title)).toEqual(['q1', 'X']);
    expect(store.getState().activeTabId).toBe(store.getState().tabs[0].id);
  });

  it.each([
    [0, 2, ['B', 'C', 'A']],
    [2, 0, ['C', 'A', 'B']],
    [1, 1, ['A', 'B', 'C']],
    [0, 1, ['B', 'A', 'C']],
    [1, 5, ['A', 'C', 'B']],
    [3, 0, ['A', 'B', 'C']],
    [-1, 0, ['A', 'B', 'C']],
  ])('moving the tab at %i to %i gives %j', (from, to, expected) => {
    expect(moveItem(['A', 'B', 'C'], from, to)).toEqual(expected);
    const { store } = storeWithTabs();
    store.getState().reorderTabs(from, to);
    expect(store.getState().tabs.map((t) => t.title)).toEqual(expected);
  });

  it('marks tabs dirty', () => {
    const { store, b } = storeWithTabs();
    store.getState().setDirty(b, true);
    expect(store.getState().tabs.map((t) => t.isDirty)).toEqual([false, true, false]);
  });
});
