import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { useQueryHistoryStore } from '../../stores/QueryHistoryStore';
import { useQueryStore } from '../../stores/QueryStore';
import { useSchemaCacheStore } from '../../stores/SchemaCacheStore';
import { useQueryRunStore } from '../../stores/QueryRunStore';
import { useTabStore } from '../../stores/TabStore';
import { installPendingBridge, type PendingCall } from '../../test/fakeBridge';
import { renderWithProviders } from '../../test/render';
import { AppLayout } from './AppLayout';
import { loadViews } from './lazyViews';

vi.mock('@monaco-editor/react', async () =>
  (await import('../../test/editorStandIn')).editorModuleStandIn(),
);

// The views arrive in chunks of their own: loaded first, they draw at once as in the page.
beforeAll(() => loadViews());

const initialSchema = useSchemaCacheStore.getState();
let calls: PendingCall[];
let loadOrRefresh: ReturnType<typeof vi.fn<(key: string, serverId: string) => void>>;

/** A connected server with one open query tab. */
function openQueryTab() {
  const serverId = useConnectionStore.getState().addServer({
    name: 'Local',
    host: '127.0.0.1',
    port: 5432,
    username: 'postgres',
    database: 'shop',
    sslMode: 'prefer',
  });
  useConnectionStore.getState().updateConnectionStatus(serverId, 'connected');
  openDocumentTab(serverId);
  return serverId;
}

/** A new query document of the server, opened as the active tab; returns the tab's id. */
function openDocumentTab(serverId: string): string {
  const doc = useQueryStore.getState().createQuery(serverId)!;
  useTabStore.getState().openTab({
    id: `query:${serverId}:${doc.id}`,
    name: doc.name,
    icon: 'file-code',
    target: { type: 'query', serverId, queryId: doc.id },
  });
  return useTabStore.getState().activeTabId!;
}

const editorBox = () => screen.getByRole<HTMLTextAreaElement>('textbox', { name: 'SQL editor' });

beforeEach(() => {
  calls = installPendingBridge();
  loadOrRefresh = vi.fn<(key: string, serverId: string) => void>();
  useSchemaCacheStore.setState({ loadOrRefresh });
});

afterEach(() => {
  useConnectionStore.setState({ servers: [], connectionStates: {} });
  useTabStore.setState({ tabs: [], activeTabId: null });
  useQueryRunStore.setState({ tabs: {} });
  useQueryStore.setState({ queries: {} });
  useQueryHistoryStore.setState({ history: [] });
  useSchemaCacheStore.setState(initialSchema, true);
});

describe('query layout', () => {
  it('shows the editor over the results, then the grid of a completed run', async () => {
    openQueryTab();
    renderWithProviders(<AppLayout />);
    expect(editorBox()).toHaveValue('SELECT * FROM pg_tables LIMIT 100;');
    expect(screen.getByText('Run a query to see results')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await act(async () =>
      calls[0].resolve({
        executionId: 'e',
        status: 'completed',
        executionTimeMs: 4,
        result: {
          executionId: 'e',
          columns: [{ name: 'tablename', dataType: 'name', isNullable: true }],
          rows: [{ tablename: 'pg_class' }],
          totalRowCount: 1,
          hasMore: false,
        },
      }),
    );
    expect(screen.getByText('pg_class')).toBeInTheDocument();
    expect(screen.queryByText('Run a query to see results')).toBeNull();
  });

  it('shows the history in place of the results and puts a chosen statement into the editor', () => {
    const serverId = openQueryTab();
    useQueryHistoryStore.getState().addEntry({
      sql: 'SELECT 42',
      executedAt: new Date().toISOString(),
      durationMs: 3,
      serverId,
      database: 'shop',
      status: 'success',
      rowCount: 1,
    });
    renderWithProviders(<AppLayout />);
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    expect(screen.getByText('Query History')).toBeInTheDocument();
    fireEvent.click(screen.getByText('SELECT 42'));

    expect(editorBox()).toHaveValue('SELECT 42');
    expect(screen.queryByText('Query History')).toBeNull();
  });

  it.each([
    ['a click', (entry: HTMLElement) => fireEvent.click(entry)],
    [
      'Enter',
      (entry: HTMLElement) =>
        // Not passed on to the editor that now has the focus, as a line break.
        expect(fireEvent.keyDown(entry, { key: 'Enter' }), 'default prevented').toBe(false),
    ],
  ])('gives the focus to the editor after an entry is chosen by %s', (_, choose) => {
    const serverId = openQueryTab();
    useQueryHistoryStore.getState().addEntry({
      sql: 'SELECT 7',
      executedAt: new Date().toISOString(),
      durationMs: 1,
      serverId,
      database: 'shop',
      status: 'success',
    });
    renderWithProviders(<AppLayout />);
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    const entry = screen.getByTitle('SELECT 7');
    entry.focus();
    choose(entry);
    expect(editorBox()).toHaveValue('SELECT 7');
    expect(document.activeElement).toBe(editorBox());
  });

  it('keeps the history open in its own tab while a run ends in another', async () => {
    const serverId = openQueryTab();
    const first = useTabStore.getState().activeTabId!;
    const second = openDocumentTab(serverId);
    renderWithProviders(<AppLayout />);
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));

    act(() => useTabStore.getState().setActiveTab(first));
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    act(() => useTabStore.getState().setActiveTab(second));
    expect(screen.queryByText('Query History'), 'the other tab shows its own pane').toBeNull();
    await act(async () =>
      calls[0].resolve({
        executionId: 'e',
        status: 'completed',
        executionTimeMs: 4,
        result: { executionId: 'e', columns: [], rows: [], hasMore: false },
      }),
    );
    act(() => useTabStore.getState().setActiveTab(first));
    expect(screen.getByText('Query History')).toBeInTheDocument();
  });

  it('closes the history on Escape and gives the focus to the editor', () => {
    openQueryTab();
    renderWithProviders(<AppLayout />);
    for (const from of ['Close', 'History']) {
      fireEvent.click(screen.getByRole('button', { name: 'History' }));
      const button = screen.getByRole('button', { name: from });
      button.focus();
      fireEvent.keyDown(button, { key: 'Escape' });
      expect(screen.queryByText('Query History'), from).toBeNull();
      expect(document.activeElement, from).toBe(editorBox());
    }
  });

  it('gives the focus to the editor when the history is closed by its Close button', () => {
    openQueryTab();
    renderWithProviders(<AppLayout />);
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByText('Query History')).toBeNull();
    expect(document.activeElement, 'focus must not drop to the page body').toBe(editorBox());
  });

  it('points the schema cache at the server once, however often the layout draws', () => {
    const serverId = openQueryTab();
    renderWithProviders(<AppLayout />);
    act(() => useConnectionStore.getState().updateServer(serverId, { name: 'Renamed' }));
    act(() => useConnectionStore.getState().updateConnectionStatus(serverId, 'connected'));
    expect(loadOrRefresh.mock.calls).toEqual([['postgres@127.0.0.1:5432:shop', serverId]]);
  });
});
