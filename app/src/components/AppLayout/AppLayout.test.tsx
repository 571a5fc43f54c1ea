import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { CONNECTIONS_STORAGE_KEY, useConnectionStore } from '../../stores/ConnectionStore';
import { useSaveStatus } from '../../stores/SaveStatusStore';
import { useQueryRunStore } from '../../stores/QueryRunStore';
import { useTabStore } from '../../stores/TabStore';
import { renderWithProviders } from '../../test/render';
import type { TabTarget } from '../../types';
import { AppLayout } from './AppLayout';
import { loadViews } from './lazyViews';

// The views arrive in chunks of their own: loaded first, they draw at once as in the page.
beforeAll(() => loadViews());

const server = {
  name: 'Local',
  host: '127.0.0.1',
  port: 5432,
  username: 'postgres',
  database: 'postgres',
  sslMode: 'prefer' as const,
};

afterEach(() => {
  useConnectionStore.setState({ servers: [], connectionStates: {} });
  useTabStore.setState({ tabs: [], activeTabId: null });
  useQueryRunStore.setState({ tabs: {} });
});

// The tree panel has an add action of the same name; these mean the main area's button.
const main = () => within(screen.getByRole('main'));

describe('AppLayout', () => {
  it('shows the empty state, without the log panel, while no server is connected', () => {
    const id = useConnectionStore.getState().addServer(server);
    useConnectionStore.getState().updateConnectionStatus(id, 'connecting');
    renderWithProviders(<AppLayout />);
    expect(screen.getByRole('heading', { name: 'Sondrel' })).toBeInTheDocument();
    expect(screen.getByText('Connect to a PostgreSQL server to get started.')).toBeInTheDocument();
    expect(main().getByRole('button', { name: 'Add Server' })).toBeInTheDocument();
    expect(screen.queryByText('Activity Log')).toBeNull();
  });

  it('opens the server dialog from Add Server, and again after it was closed', async () => {
    renderWithProviders(<AppLayout />);
    expect(screen.queryByRole('dialog')).toBeNull();
    await userEvent.click(main().getByRole('button', { name: 'Add Server' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add PostgreSQL Server' });
    await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await userEvent.click(main().getByRole('button', { name: 'Add Server' }));
    expect(
      await screen.findByRole('dialog', { name: 'Add PostgreSQL Server' }),
    ).toBeInTheDocument();
  });

  it('tells while a change to the saved servers could not be saved', () => {
    renderWithProviders(<AppLayout />);
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => useSaveStatus.setState({ unsaved: [CONNECTIONS_STORAGE_KEY] }));
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Local storage is full: changes to the saved servers will not survive a restart.',
    );
    act(() => useSaveStatus.setState({ unsaved: [] }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the tab content and the log panel once a server is connected', () => {
    const id = useConnectionStore.getState().addServer(server);
    renderWithProviders(<AppLayout />);
    act(() => useConnectionStore.getState().updateConnectionStatus(id, 'connected'));
    expect(main().queryByRole('button', { name: 'Add Server' })).toBeNull();
    expect(screen.getByText('Select an item from the tree to view details')).toBeInTheDocument();
    expect(screen.getByText('Activity Log')).toBeInTheDocument();
    act(() => useConnectionStore.getState().updateConnectionStatus(id, 'connecting'));
    expect(main().getByRole('button', { name: 'Add Server' })).toBeInTheDocument();
  });

  it('names a server lost for good where its tabs were, with the reason and Connect', async () => {
    const connections = useConnectionStore.getState();
    const id = connections.addServer(server);
    const other = connections.addServer({ ...server, name: 'Spare' });
    connections.updateConnectionStatus(id, 'connected');
    useTabStore.getState().openTab({
      id: `query:${id}:q1`,
      name: 'Query 1',
      icon: 'file-code',
      target: { type: 'query', serverId: id, queryId: 'q1' },
    });
    connections.updateConnectionStatus(other, 'error', 'Connection failed: db error');
    renderWithProviders(<AppLayout />);
    const reason = 'Connection failed: error connecting to server';
    act(() => useConnectionStore.getState().markSessionLost(id, reason));

    const lost = within(main().getByRole('region', { name: 'Local' }));
    expect(lost.getByRole('heading', { name: 'Connection to Local lost' })).toBeInTheDocument();
    expect(lost.getByText(reason)).toBeInTheDocument();
    // A connect that failed for a server without tabs is the dialog's to tell.
    expect(main().queryByText(/Spare/)).toBeNull();
    expect(main().queryByRole('button', { name: 'Add Server' })).toBeNull();

    await userEvent.click(lost.getByRole('button', { name: 'Connect' }));
    const dialog = await screen.findByRole('dialog', { name: 'Edit Server' });
    expect(within(dialog).getByRole('textbox', { name: 'Connection Name' })).toHaveValue('Local');
    act(() => useConnectionStore.getState().updateConnectionStatus(id, 'connected'));
    expect(screen.getByRole('tab', { name: /^Query 1/ })).toBeInTheDocument();
  });

  it.each([
    [
      'table',
      { type: 'table', schemaName: 'public', tableName: 'orders' },
      /^Failed to load data: /,
    ],
    [
      'function',
      {
        type: 'function',
        schemaName: 'public',
        functionName: 'add',
        args: 'a int',
        returnType: 'int',
      },
      /^Failed to load function source: /,
    ],
    [
      'user',
      { type: 'user', userName: 'app', isSuperuser: false, canLogin: false, memberOf: [] },
      'No role memberships',
    ],
    [
      'index',
      {
        type: 'index',
        schemaName: 'public',
        tableName: 'orders',
        indexName: 'orders_pkey',
        columns: [],
        isUnique: true,
        isPrimary: true,
      },
      'Indexed Columns',
    ],
    ['category', { type: 'server' }, 'Functions'],
  ])('shows the view of a %s tab in the tab strip and content', async (type, target, text) => {
    const id = useConnectionStore.getState().addServer(server);
    useConnectionStore.getState().updateConnectionStatus(id, 'connected');
    renderWithProviders(<AppLayout />);
    act(() =>
      useTabStore.getState().openTab({
        id: `${type}:${id}:public:x`,
        name: 'x',
        icon: type,
        target: { serverId: id, ...target } as TabTarget,
      }),
    );
    expect(screen.getByRole('tab', { name: /^x/ })).toHaveAttribute('aria-selected', 'true');
    // Outside the host every command is rejected, so the loading views end with their failure.
    expect(await screen.findByText(text)).toBeInTheDocument();
  });
});
