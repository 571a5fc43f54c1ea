import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ExecuteQueryResponse } from '../../api/types';
import { useAppActivityLog } from '../../stores/ActivityLogStore';
import { useQueryHistoryStore } from '../../stores/QueryHistoryStore';
import { runOf, useQueryRunStore } from '../../stores/QueryRunStore';
import { useQueryStore } from '../../stores/QueryStore';
import { useSchemaCacheStore } from '../../stores/SchemaCacheStore';
import { showTab } from '../../stores/tabActions';
import { useTabStore } from '../../stores/TabStore';
import { instances, registeredProviders } from '../../test/editorStandIn';
import { installPendingBridge, type PendingCall } from '../../test/fakeBridge';
import { renderWithProviders } from '../../test/render';
import type { TabSource } from '../../types';
import { DEFAULT_QUERY_TEXT, QueryEditor, WRITE_BACK_DELAY_MS } from './QueryEditor';

vi.mock('@monaco-editor/react', async () =>
  (await import('../../test/editorStandIn')).editorModuleStandIn(),
);

const info = { host: 'db', port: 5432, database: 'shop', username: 'ann' };
let calls: PendingCall[];
const initialSchema = useSchemaCacheStore.getState();

function queryNode(serverId: string, queryId: string, name: string): TabSource {
  return {
    id: `query:${serverId}:${queryId}`,
    name,
    icon: 'file-code',
    target: { type: 'query', serverId, queryId },
  };
}

/** Two query tabs of server s1 with their documents; the first is active. */
function openTwoQueryTabs() {
  const a = useQueryStore.getState().createQuery('s1')!;
  const b = useQueryStore.getState().createQuery('s1')!;
  useQueryStore.getState().updateQueryText('s1', b.id, 'SELECT 2');
  useTabStore.getState().openTab(queryNode('s1', a.id, a.name));
  const tabA = useTabStore.getState().activeTabId!;
  useTabStore.getState().openTab(queryNode('s1', b.id, b.name));
  const tabB = useTabStore.getState().activeTabId!;
  useTabStore.getState().setActiveTab(tabA);
  return { a, b, tabA, tabB };
}

/** The editor for the active query tab, as the query layout gives it. */
function ActiveQueryEditor() {
  const tab = useTabStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  if (tab?.type !== 'query') return null;
  return (
    <QueryEditor
      tabId={tab.id}
      serverId={tab.serverId}
      queryId={tab.queryId}
      connectionInfo={info}
      onHistoryClick={() => {}}
    />
  );
}

const editorBox = () => screen.getByRole<HTMLTextAreaElement>('textbox', { name: 'SQL editor' });
const type = (text: string) => fireEvent.change(editorBox(), { target: { value: text } });
const lastRun = (tabId: string) => runOf(useQueryRunStore.getState(), tabId).last;
const logMessages = () =>
  useAppActivityLog.getState().entries.map((e) => `${e.level}: ${e.message}`);

/** A server error as the back end writes it: the message, where, the detail and the hint. */
const SERVER_ERROR = [
  'Query failed: db error: ERROR: column "emial" does not exist',
  "LINE 2: WHERE emial = ''",
  '              ^',
  'DETAIL: d',
  'HINT: Perhaps you meant to reference the column "people.email".',
].join('\n');

function errorAnswer(error: string): ExecuteQueryResponse {
  return { executionId: 'x', status: 'error', executionTimeMs: 1, error };
}

function completed(rows: number): ExecuteQueryResponse {
  return {
    executionId: 'x',
    status: 'completed',
    executionTimeMs: 3,
    result: {
      executionId: 'x',
      columns: [{ name: 'n', dataType: 'int4', isNullable: true }],
      rows: Array.from({ length: rows }, (_, n) => ({ n })),
      totalRowCount: rows,
      hasMore: false,
    },
  };
}

async function settle(call: PendingCall, answer: unknown, rejected = false) {
  await act(async () => (rejected ? call.reject(answer) : call.resolve(answer)));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  calls = installPendingBridge();
  useSchemaCacheStore.setState({ loadOrRefresh: vi.fn() });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  useTabStore.setState({ tabs: [], activeTabId: null });
  useQueryRunStore.setState({ tabs: {} });
  useQueryStore.setState({ queries: {} });
  useQueryHistoryStore.setState({ history: [] });
  useAppActivityLog.getState().clearEntries();
  useSchemaCacheStore.setState(initialSchema, true);
  registeredProviders.length = 0;
});

describe('QueryEditor documents', () => {
  it('opens a new document with the default text and writes it back without a change mark', () => {
    const { a, tabA } = openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    expect(editorBox()).toHaveValue(DEFAULT_QUERY_TEXT);
    act(() => vi.advanceTimersByTime(WRITE_BACK_DELAY_MS));
    expect(useQueryStore.getState().getQuery('s1', a.id)?.text).toBe(DEFAULT_QUERY_TEXT);
    expect(useTabStore.getState().tabs.find((t) => t.id === tabA)?.isDirty).toBe(false);
  });

  it('writes a pending edit to the document and tab it was typed for when the tab switches', () => {
    const { a, b, tabA, tabB } = openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    type('SELECT 1 -- typed in A');
    act(() => vi.advanceTimersByTime(WRITE_BACK_DELAY_MS - 100));
    act(() => useTabStore.getState().setActiveTab(tabB));

    expect(editorBox()).toHaveValue('SELECT 2');
    const dirty = (id: string) => useTabStore.getState().tabs.find((t) => t.id === id)?.isDirty;
    expect(useQueryStore.getState().getQuery('s1', a.id)?.text).toBe('SELECT 1 -- typed in A');
    expect(dirty(tabA)).toBe(true);
    act(() => vi.advanceTimersByTime(WRITE_BACK_DELAY_MS * 2));
    expect(useQueryStore.getState().getQuery('s1', b.id)?.text).toBe('SELECT 2');
    expect(dirty(tabB)).toBe(false);
  });

  it('takes the focus for a tab shown at the user’s choice, whether drawn then or already', () => {
    const { tabA, tabB } = openTwoQueryTabs();
    act(() => showTab(tabA));
    renderWithProviders(
      <>
        <button>elsewhere</button>
        <ActiveQueryEditor />
      </>,
    );
    expect(editorBox(), 'drawn for a tab that asked for the focus').toHaveFocus();
    expect(runOf(useQueryRunStore.getState(), tabA).editorRequest).toBeNull();

    screen.getByRole('button', { name: 'elsewhere' }).focus();
    act(() => useTabStore.getState().setActiveTab(tabB));
    expect(editorBox(), 'a tab activated without asking').not.toHaveFocus();
    act(() => showTab(tabA));
    expect(editorBox(), 'already drawn when the tab asks').toHaveFocus();
  });

  it('writes a pending edit when the editor loses focus, before a click elsewhere acts', () => {
    const { a, tabA } = openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    type('SELECT 3');
    act(() => instances.at(-1)!.blur());
    expect(useQueryStore.getState().getQuery('s1', a.id)?.text).toBe('SELECT 3');
    expect(useTabStore.getState().tabs.find((t) => t.id === tabA)?.isDirty).toBe(true);
  });

  it('starts each document with its own undo history, while Format stays undoable', () => {
    const { tabB } = openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    type('select 1');
    act(() => useTabStore.getState().setActiveTab(tabB));
    fireEvent.keyDown(editorBox(), { key: 'z', ctrlKey: true });
    expect(editorBox()).toHaveValue('SELECT 2');

    type('select 5');
    fireEvent.click(screen.getByRole('button', { name: 'Format' }));
    expect(editorBox()).toHaveValue('SELECT\n  5');
    fireEvent.keyDown(editorBox(), { key: 'z', ctrlKey: true });
    expect(editorBox()).toHaveValue('select 5');
  });

  it('points the schema cache at a connection key once, however often it is drawn', () => {
    const loadOrRefresh = vi.fn();
    useSchemaCacheStore.setState({ loadOrRefresh });
    const draw = (database: string) => (
      <QueryEditor
        tabId="tab-1"
        serverId="s1"
        queryId="q-1"
        connectionInfo={{ ...info, database }}
        onHistoryClick={() => {}}
      />
    );
    const view = renderWithProviders(draw('shop'));
    view.rerender(draw('shop'));
    view.rerender(draw('shop'));
    expect(loadOrRefresh.mock.calls).toEqual([['ann@db:5432:shop', 's1']]);
    view.rerender(draw('stock'));
    expect(loadOrRefresh).toHaveBeenLastCalledWith('ann@db:5432:stock', 's1');
    expect(loadOrRefresh).toHaveBeenCalledTimes(2);
  });

  it('registers completion for "sql" once mounted and disposes it when removed', () => {
    openTwoQueryTabs();
    const view = renderWithProviders(<ActiveQueryEditor />);
    expect(registeredProviders).toHaveLength(1);
    expect(registeredProviders[0]).toMatchObject({ language: 'sql', disposed: false });
    view.unmount();
    expect(registeredProviders[0].disposed).toBe(true);
  });
});

describe('QueryEditor runs', () => {
  it('sends the text untrimmed, records it trimmed, and stores rows for the tab active at the start', async () => {
    const { tabA, tabB } = openTwoQueryTabs();
    act(() => useQueryRunStore.getState().showHistory(tabA));
    renderWithProviders(<ActiveQueryEditor />);
    type('\n\n  SELECT n FROM t  \n');
    fireEvent.keyDown(editorBox(), { key: 'Enter', ctrlKey: true });

    expect(calls).toHaveLength(1);
    const { sql, limit, serverId, executionId } = calls[0].args;
    expect([sql, limit, serverId]).toEqual(['\n\n  SELECT n FROM t  \n', 1000, 's1']);
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    act(() => useTabStore.getState().setActiveTab(tabB));
    await settle(calls[0], completed(1000));

    expect(lastRun(tabA)?.results.rows).toHaveLength(1000);
    expect(lastRun(tabB)).toBeNull();
    expect(runOf(useQueryRunStore.getState(), tabA).historyShown).toBe(false);
    expect(useQueryHistoryStore.getState().history).toMatchObject([
      {
        sql: 'SELECT n FROM t',
        status: 'success',
        rowCount: 1000,
        database: 'shop',
        serverId: 's1',
      },
    ]);
    expect(logMessages()).toEqual([
      'info: Executing query: SELECT n FROM t',
      'info: Query completed: 1000 row(s) returned',
    ]);
    expect(typeof executionId).toBe('string');
    expect(screen.getByRole('button', { name: 'Run' })).toBeInTheDocument();
  });

  it('cancels under the id the run was sent with, and shows the cancelled answer', async () => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    type('SELECT pg_sleep(20)');
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));

    const [run, cancel] = calls;
    expect(cancel.command).toBe('db_cancel_query');
    expect(cancel.args).toEqual({ executionId: run.args.executionId });
    await settle(cancel, { success: true, message: 'Query cancelled' });
    await settle(run, {
      executionId: run.args.executionId,
      status: 'cancelled',
      executionTimeMs: 5,
      error: 'Query cancelled by user',
    });

    expect(screen.getByRole('alert')).toHaveTextContent('Query cancelled');
    expect(logMessages()).toContain('warning: Query cancelled by user');
    expect(useQueryHistoryStore.getState().history[0]).toMatchObject({ status: 'cancelled' });
  });

  it('gives each run started during a run its own id, and Cancel names every run under way', () => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    fireEvent.keyDown(editorBox(), { key: 'Enter', ctrlKey: true });
    fireEvent.keyDown(editorBox(), { key: 'Enter', metaKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    const ids = calls
      .filter((c) => c.command === 'db_execute_query')
      .map((c) => c.args.executionId);
    const cancelled = calls
      .filter((c) => c.command === 'db_cancel_query')
      .map((c) => c.args.executionId);
    expect(new Set(ids).size).toBe(2);
    expect(cancelled).toEqual(ids);
  });

  it('keeps Run and Cancel with the tab that started the run, across tab switches', async () => {
    const { tabA, tabB } = openTwoQueryTabs();
    const view = renderWithProviders(<ActiveQueryEditor />);
    type('SELECT pg_sleep(20)');
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    const runId = calls[0].args.executionId;

    // another query tab shows the same editor: it has nothing under way
    act(() => useTabStore.getState().setActiveTab(tabB));
    expect(screen.getByRole('button', { name: 'Run' })).toBeInTheDocument();
    // a table tab replaces the editor; coming back draws a new one
    view.unmount();
    renderWithProviders(<ActiveQueryEditor />);
    act(() => useTabStore.getState().setActiveTab(tabA));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(calls[1]).toMatchObject({ command: 'db_cancel_query', args: { executionId: runId } });
    await settle(calls[0], {
      executionId: runId,
      status: 'cancelled',
      executionTimeMs: 5,
      error: 'Query cancelled by user',
    });
    expect(screen.getByRole('alert')).toHaveTextContent('Query cancelled');
    expect(screen.getByRole('button', { name: 'Run' })).toBeInTheDocument();
  });

  it('stays running until the last of two runs ends', async () => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    fireEvent.keyDown(editorBox(), { key: 'Enter', ctrlKey: true });
    fireEvent.keyDown(editorBox(), { key: 'Enter', ctrlKey: true });
    await settle(calls[0], completed(1));
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(calls[2]).toMatchObject({
      command: 'db_cancel_query',
      args: { executionId: calls[1].args.executionId },
    });
    await settle(calls[1], completed(2));
    expect(screen.getByRole('button', { name: 'Run' })).toBeInTheDocument();
  });

  it.each([
    ['a data change', 0, 10000, 'Query completed: 10000 rows affected'],
    ['a data change that changed nothing', 0, 0, 'Query completed: 0 rows affected'],
    ['a data change that returns rows', 2, 2, 'Query completed: 2 row(s) returned'],
    [
      'a statement that returns no rows and changes none',
      0,
      undefined,
      'Query completed: 0 row(s) returned',
    ],
  ])('logs what %s did and keeps its count for the tab', async (_, rows, rowsAffected, logged) => {
    const { tabA } = openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await settle(calls[0], { ...completed(rows), rowsAffected });
    expect(logMessages()).toContain(`info: ${logged}`);
    expect(lastRun(tabA)?.rowsAffected).toBe(rowsAffected);
  });

  it('drops the rows of a run whose tab was closed before the answer', async () => {
    const { tabA } = openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    act(() => useTabStore.getState().closeTab(tabA));
    await settle(calls[0], completed(1000));
    expect(useQueryRunStore.getState().tabs).toEqual({});
    expect(useQueryHistoryStore.getState().history).toHaveLength(1);
  });

  it.each([
    [
      'a rejected call',
      (call: PendingCall) => settle(call, 'No connection found', true),
      'Query execution failed: No connection found',
      'error: Query error: Query execution failed: No connection found',
    ],
    [
      'an error answer that begins with the prefix',
      (call: PendingCall) => settle(call, errorAnswer(SERVER_ERROR)),
      SERVER_ERROR,
      `error: ${SERVER_ERROR}`,
    ],
    [
      'an error answer without the prefix',
      (call: PendingCall) => settle(call, errorAnswer('Connection not found: c1')),
      'Connection not found: c1',
      'error: Query failed: Connection not found: c1',
    ],
  ])('shows %s in the error bar, the log and the history', async (_, answer, shown, logged) => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await answer(calls[0]);
    // Exactly as the back end wrote it, its line breaks included.
    expect(screen.getByRole('alert').textContent).toBe(`⚠${shown}`);
    expect(logMessages()).toContain(logged);
    expect(useQueryHistoryStore.getState().history[0]).toMatchObject({
      status: 'error',
      errorMessage: shown,
    });
  });

  it('logs the first 80 characters of the trimmed text', async () => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    for (const length of [80, 81]) {
      type(`  ${'x'.repeat(length)}  `);
      fireEvent.keyDown(editorBox(), { key: 'Enter', ctrlKey: true });
    }
    expect(logMessages()).toEqual([
      `info: Executing query: ${'x'.repeat(80)}`,
      `info: Executing query: ${'x'.repeat(80)}...`,
    ]);
  });

  it('does nothing for a blank text: Run and Format disabled, Ctrl+Enter ignored', () => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    type('  \n  ');
    expect(screen.getByRole('button', { name: 'Run' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Format' })).toBeDisabled();
    fireEvent.keyDown(editorBox(), { key: 'Enter', ctrlKey: true });
    expect(calls).toHaveLength(0);
  });

  it('takes Ctrl+Enter before the code editor sees it', () => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    const seenByEditor = vi.fn();
    editorBox().addEventListener('keydown', seenByEditor);
    const notCancelled = fireEvent.keyDown(editorBox(), { key: 'Enter', ctrlKey: true });
    expect(notCancelled).toBe(false);
    expect(seenByEditor).not.toHaveBeenCalled();
    expect(calls).toHaveLength(1);
  });
});

describe('QueryEditor formatting', () => {
  it('shows a format error in the bar and clears it with the next good format', () => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    type('SELECT (');
    fireEvent.keyDown(editorBox(), { key: 'F', altKey: true, shiftKey: true });
    expect(screen.getByRole('alert')).toHaveTextContent(/^⚠Format error: /);
    expect(editorBox()).toHaveValue('SELECT (');

    type('select 1');
    fireEvent.click(screen.getByRole('button', { name: 'Format' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(editorBox()).toHaveValue('SELECT\n  1');
  });

  it('keeps a text that formatting would change in meaning, and says so', () => {
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    const continued = "SELECT 'foo'\n'bar' AS cont";
    type(continued);
    fireEvent.click(screen.getByRole('button', { name: 'Format' }));
    expect(editorBox()).toHaveValue(continued);
    expect(screen.getByRole('alert')).toHaveTextContent(
      /^⚠Format error: The text could not be formatted safely and is left unchanged/,
    );
  });

  it('shows the age of the cached schema', () => {
    vi.setSystemTime(new Date('2026-01-01T12:00:00Z'));
    useSchemaCacheStore.setState({ lastRefreshed: new Date('2026-01-01T11:01:00Z') });
    openTwoQueryTabs();
    renderWithProviders(<ActiveQueryEditor />);
    expect(screen.getByText('Schema cached 59m ago')).toBeInTheDocument();
  });
});
