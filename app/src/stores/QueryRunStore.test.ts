import { afterEach, describe, expect, it, vi } from 'vitest';
import { installPendingBridge, sent } from '../test/fakeBridge';
import type { TabSource } from '../types';
import { useAppActivityLog } from './ActivityLogStore';
import { useQueryHistoryStore } from './QueryHistoryStore';
import { closeTabCancellingRuns, runInTab, runOf, useQueryRunStore } from './QueryRunStore';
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

  it('closing a tab cancels its run under way by the id it was sent with, and forgets the tab', async () => {
    const calls = installPendingBridge();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { a, b } = openTabs();
    const run = runInTab({ text: 'SELECT pg_sleep(60)', serverId: 's1', tabId: a });
    const [execute] = calls;
    const { executionId } = execute.args;
    expect(runOf(useQueryRunStore.getState(), a).running).toEqual([executionId]);

    closeTabCancellingRuns(a);
    expect(calls.map(sent).slice(1)).toEqual([['db_cancel_query', { executionId }]]);
    expect(useTabStore.getState().tabs.map((tab) => tab.id)).not.toContain(a);
    calls[1].resolve({ success: true, message: 'Query cancelled' });
    execute.resolve({ executionId, status: 'cancelled', executionTimeMs: 3, error: 'cancelled' });
    expect((await run).status).toBe('cancelled');
    expect(keptTabs()).toEqual([]);

    closeTabCancellingRuns(b);
    expect(calls).toHaveLength(2);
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

  it('writes what the server said to the log at its level, in order, and keeps it with the rows', async () => {
    const calls = installPendingBridge();
    const { a } = openTabs();
    const notices = [
      { severity: 'NOTICE', message: 'first' },
      { severity: 'WARNING', message: 'there is no transaction in progress' },
      { severity: 'INFO', message: 'third', detail: 'why', hint: 'what to do' },
      { severity: 'LOG', message: 'fourth' },
      { severity: 'DEBUG', message: 'fifth' },
    ];
    const run = runInTab({ text: ' COMMIT ', serverId: 's1', tabId: a });
    calls[0].resolve({
      executionId: 'x',
      status: 'completed',
      result,
      executionTimeMs: 1,
      commandTag: 'COMMIT',
      notices,
      noticesDropped: 150,
    });
    await run;
    const entries = useAppActivityLog.getState().entries;
    expect(entries.map(({ level, message }) => `${level}: ${message}`)).toEqual([
      'info: Executing query: COMMIT',
      'info: NOTICE: first',
      'warning: WARNING: there is no transaction in progress',
      'info: INFO: third',
      'info: LOG: fourth',
      'debug: DEBUG: fifth',
      'info: 150 more server messages not kept',
      'info: Query completed: 0 row(s) returned',
    ]);
    expect(entries[3].details).toBe('DETAIL: why\nHINT: what to do\nSQL: COMMIT');
    expect(entries.every((entry) => entry.category === 'query')).toBe(true);
    const last = runOf(useQueryRunStore.getState(), a).last;
    expect(last?.notices).toEqual(notices);
    expect(last?.noticesDropped).toBe(150);
  });

  it('logs the notices of a failed run, which keeps the results shown before', async () => {
    const calls = installPendingBridge();
    const { a } = openTabs();
    useQueryRunStore.getState().setResults(a, result, 5);
    const run = runInTab({ text: 'DO $$ ... $$', serverId: 's1', tabId: a });
    calls[0].resolve({
      executionId: 'x',
      status: 'error',
      executionTimeMs: 1,
      error: 'Query failed: db error: ERROR: boom',
      notices: [{ severity: 'NOTICE', message: 'before' }],
    });
    await run;
    const messages = useAppActivityLog.getState().entries.map((entry) => entry.message);
    expect(messages).toEqual([
      'Executing query: DO $$ ... $$',
      'NOTICE: before',
      'Query failed: db error: ERROR: boom',
    ]);
    expect(runOf(useQueryRunStore.getState(), a).last?.notices).toBeUndefined();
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
