import { afterEach, describe, expect, it, vi } from 'vitest';
import { installPendingBridge } from '../test/fakeBridge';
import type { TabSource } from '../types';
import { useAppActivityLog } from './ActivityLogStore';
import { useQueryHistoryStore } from './QueryHistoryStore';
import { runInTab, runOf, useQueryRunStore } from './QueryRunStore';
import { useTabStore } from './TabStore';

const result = { executionId: 'e', columns: [], rows: [], hasMore: false };

const queryTab = (serverId: string, queryId: string): TabSource => ({
  id: `query:${serverId}:${queryId}`,
  name: queryId,
  icon: 'file-code',
  target: { type: 'query', serverId, queryId },
});

/** Query tabs A, B, C of server s1 (in that order) in the page's tab store; C is active. */
function openTabs() {
  for (const name of ['A', 'B', 'C']) useTabStore.getState().openTab(queryTab('s1', name));
  const [a, b, c] = useTabStore.getState().tabs.map((tab) => tab.id);
  return { a, b, c };
}

const keptTabs = () => Object.keys(useQueryRunStore.getState().tabs);

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  useTabStore.setState({ tabs: [], activeTabId: null });
  useQueryRunStore.setState({ tabs: {} });
  useQueryHistoryStore.setState({ history: [] });
  useAppActivityLog.getState().clearEntries();
});

describe('QueryRunStore', () => {
  it('closing an inactive tab drops only its results', () => {
    const { a, c } = openTabs();
    useQueryRunStore.getState().setResults(a, result, 5);
    useQueryRunStore.getState().setResults(c, result, 7);
    useTabStore.getState().closeTab(a);
    expect(keptTabs()).toEqual([c]);
    useTabStore.getState().closeTab('missing');
    expect(keptTabs()).toEqual([c]);
  });

  it("closing a server's tabs drops their results", () => {
    const { a } = openTabs();
    useTabStore.getState().openTab(queryTab('s2', 'X'));
    const x = useTabStore.getState().activeTabId!;
    useQueryRunStore.getState().setResults(a, result, 1);
    useQueryRunStore.getState().setResults(x, result, 1);
    useTabStore.getState().closeTabsForServer('s1');
    expect(keptTabs()).toEqual([x]);
  });

  it('records the last run of a tab with the time it was stored', () => {
    const { b } = openTabs();
    vi.useFakeTimers({ now: 5000, toFake: ['Date'] });
    useQueryRunStore.getState().setResults(b, result, 12);
    expect(runOf(useQueryRunStore.getState(), b).last).toEqual({
      tabId: b,
      results: result,
      executionTimeMs: 12,
      executedAt: 5000,
    });
  });

  it.each([
    ['COMMIT', 'ROLLBACK', true],
    ['end;', 'ROLLBACK', true],
    ['-- done\n/* all /* of it */ */ Commit', 'ROLLBACK', true],
    ["PREPARE TRANSACTION 't'", 'ROLLBACK', true],
    ['COMMIT', 'COMMIT', false],
    ['ROLLBACK', 'ROLLBACK', false],
    ['abort', 'ROLLBACK', false],
    ['ROLLBACK TO SAVEPOINT s', 'ROLLBACK', false],
    ['SELECT 1', 'SELECT 1', false],
  ])('a run of %j answered %j: rolled back instead %s', async (sql, commandTag, rolledBack) => {
    const calls = installPendingBridge();
    const { a } = openTabs();
    const info = { host: 'db', port: 5432, database: 'shop', username: 'ann' };
    const run = runInTab({ text: sql, serverId: 's1', tabId: a, connectionInfo: info });
    calls[0].resolve({
      executionId: 'x',
      status: 'completed',
      result,
      executionTimeMs: 1,
      commandTag,
    });
    expect((await run).status).toBe('completed');
    const text = 'Transaction rolled back: the server answered ROLLBACK, nothing was committed';
    expect(runOf(useQueryRunStore.getState(), a).last?.rolledBack).toBe(rolledBack);
    const [entry] = useQueryHistoryStore.getState().history;
    expect(entry.status).toBe(rolledBack ? 'rolledBack' : 'success');
    expect(entry.errorMessage).toBe(rolledBack ? text : undefined);
    const logged = useAppActivityLog.getState().entries.at(-1)!;
    expect(`${logged.level}: ${logged.message}`).toBe(
      rolledBack ? `warning: ${text}` : 'info: Query completed: 0 row(s) returned',
    );
  });

  it('fails a run without a server id before calling the back end', async () => {
    const calls = installPendingBridge();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { a } = openTabs();
    await runInTab({ text: 'SELECT 1', serverId: '', tabId: a });
    expect(calls).toHaveLength(0);
    expect(runOf(useQueryRunStore.getState(), a).message).toContain(
      'No server connection available',
    );
    expect(useQueryHistoryStore.getState().history).toEqual([]);
  });

  it("a run closes only its own tab's history, and only when it completes", async () => {
    const calls = installPendingBridge();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { a, b } = openTabs();
    const store = () => useQueryRunStore.getState();
    const shown = () => [a, b].map((tabId) => runOf(store(), tabId).historyShown);
    const run = async (tabId: string, answer: object) => {
      const done = runInTab({ text: 'SELECT 1', serverId: 's1', tabId });
      calls[calls.length - 1].resolve({ executionId: 'e', executionTimeMs: 1, ...answer });
      await done;
    };
    store().showHistory(a);
    store().showHistory(b);
    await run(b, { status: 'completed', result });
    expect(shown(), 'a run ending in B leaves the history of A open').toEqual([true, false]);
    await run(a, { status: 'error', error: 'Query failed: db error' });
    expect(shown(), 'a failed run keeps its history open').toEqual([true, false]);
    await run(a, { status: 'completed', result });
    expect(shown()).toEqual([false, false]);
  });
});
