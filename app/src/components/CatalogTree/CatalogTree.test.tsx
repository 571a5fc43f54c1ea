import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nodeIds } from '../../nodeIds';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { useTabStore } from '../../stores/TabStore';
import { useTransactionStore } from '../../stores/TransactionStore';
import { useTreeStore } from '../../stores/TreeStore';
import { installBridge } from '../../test/fakeBridge';
import { renderWithProviders } from '../../test/render';
import { CatalogTree } from './CatalogTree';
import { columnInfo, LOCAL_SERVER, resetPageStores, tableInfo } from '../../test/catalogue';

// Schemas "a:b" (table "c") and "a" (table "b:c"): joined without escaping, both tables would
// have one id.
const CATALOGUE = {
  db_list_schemas: () => ({
    schemas: [
      { name: 'a:b', isSystem: false, tableCount: 1 },
      { name: 'a', isSystem: false, tableCount: 1 },
    ],
  }),
  db_list_users: () => ({ users: [] }),
  db_list_tables: ({ schemaName }: Record<string, unknown>) => ({
    tables: [schemaName === 'a' ? tableInfo('a', 'b:c', 1234) : tableInfo('a:b', 'c', 1234)],
  }),
  db_list_functions: () => ({ functions: [] }),
  db_list_indexes: () => ({ indexes: [] }),
  db_get_table_columns: () => ({
    columns: [columnInfo('id', 'integer', true)],
    primaryKeyColumns: ['id'],
  }),
  db_disconnect: () => ({ success: true }),
};

function renderTree() {
  const handlers = { onAddServer: vi.fn(), onEditServer: vi.fn() };
  renderWithProviders(<CatalogTree {...handlers} />);
  return handlers;
}

const row = (name: string) => screen.getByText(name).closest('[role="treeitem"]') as HTMLElement;
const rowNames = () =>
  screen.queryAllByRole('treeitem').map((item) => within(item).getAllByText(/./)[0].textContent);

// Generous waits: these flows take many steps, and the suite runs beside others.
const WAIT = { timeout: 4000 };

async function expand(name: string, next: string) {
  fireEvent.click(row(name));
  await screen.findByText(next, {}, WAIT);
}

let serverId: string;

beforeEach(() => {
  resetPageStores();
  installBridge(CATALOGUE);
});
afterEach(() => {
  delete window.__SONDREL__;
});

function addServer(status?: 'connected' | 'error') {
  serverId = useConnectionStore.getState().addServer(LOCAL_SERVER);
  if (status) useConnectionStore.getState().updateConnectionStatus(serverId, status);
}

describe('CatalogTree', { timeout: 20_000 }, () => {
  it('offers to add a server while none is saved', () => {
    const { onAddServer } = renderTree();
    expect(screen.getByText('No servers configured')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Add your first server' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add Server' }));
    expect(onAddServer).toHaveBeenCalledTimes(2);
  });

  it('opens the dialog for a server that is not connected; it has no arrow', () => {
    addServer('error');
    const { onEditServer } = renderTree();
    expect(row('Local')).not.toHaveAttribute('aria-expanded');
    expect(row('Local').parentElement?.querySelector('[data-status]')).toHaveAttribute(
      'data-status',
      'error',
    );
    fireEvent.doubleClick(row('Local'));
    expect(onEditServer).toHaveBeenCalledWith(serverId);
  });

  it('opens a connected server level by level, down to its columns', async () => {
    addServer('connected');
    const { onEditServer } = renderTree();
    fireEvent.doubleClick(row('Local'));
    expect(onEditServer).not.toHaveBeenCalled();
    await expand('Local', 'Schemas (2)');
    expect(rowNames()).toEqual(['Local', 'Query Editor (0/10)', 'Schemas (2)', 'Users (leer)']);
    await expand('Schemas (2)', 'a:b');
    await expand('a:b', 'Tables (1)');
    await expand('Tables (1)', 'c');
    expect(within(row('c')).getByText('1,234 rows')).toBeInTheDocument();
    await expand('c', 'id: integer (PK)');
    expect(within(row('id: integer (PK)')).getByText('PK')).toBeInTheDocument();
    expect(row('c')).toHaveAttribute('aria-expanded', 'true');
    fireEvent.click(row('c'));
    expect(screen.queryByText('id: integer (PK)')).toBeNull();
  });

  it('opens two tables whose unescaped ids would collide as two tabs', async () => {
    addServer('connected');
    renderTree();
    await expand('Local', 'Schemas (2)');
    await expand('Schemas (2)', 'a:b');
    await expand('a:b', 'Tables (1)');
    await expand('Tables (1)', 'c');
    await expand('a', 'Views (leer)');
    const tables = screen.getAllByText('Tables (1)');
    fireEvent.click(tables[1].closest('[role="treeitem"]')!);
    await screen.findByText('b:c', {}, WAIT);
    fireEvent.doubleClick(row('c'));
    fireEvent.doubleClick(row('b:c'));
    const tabs = useTabStore.getState().tabs;
    expect(tabs.map((tab) => tab.nodeId)).toEqual([
      nodeIds.table(serverId, 'a:b', 'c'),
      nodeIds.table(serverId, 'a', 'b:c'),
    ]);
  });

  it('moves through the rows with the arrows and opens with Enter', async () => {
    addServer('connected');
    renderTree();
    const tree = screen.getByRole('tree');
    fireEvent.keyDown(tree, { key: 'ArrowDown' });
    expect(row('Local')).toHaveAttribute('data-focused');
    fireEvent.keyDown(tree, { key: 'ArrowRight' });
    await screen.findByText('Schemas (2)');
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowRight']) fireEvent.keyDown(tree, { key });
    await screen.findByText('a:b');
    for (const key of ['ArrowDown', 'ArrowRight']) fireEvent.keyDown(tree, { key });
    await screen.findByText('Tables (1)');
    for (const key of ['ArrowDown', 'ArrowRight']) fireEvent.keyDown(tree, { key });
    await screen.findByText('c');
    for (const key of ['ArrowDown', 'Enter']) fireEvent.keyDown(tree, { key });
    expect(useTabStore.getState().tabs.map((tab) => tab.title)).toEqual(['c']);
  });

  it('right-click opens the menu of the innermost row; Remove asks first', async () => {
    addServer('connected');
    renderTree();
    await expand('Local', 'Schemas (2)');
    fireEvent.contextMenu(row('Schemas (2)'));
    expect(await screen.findByRole('menuitem', { name: 'Refresh' })).toBeInTheDocument();
    expect(screen.queryByRole('menuitem', { name: 'Disconnect' })).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menuitem')).toBeNull());

    fireEvent.contextMenu(row('Local'));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Remove Server' }));
    expect(await screen.findByText('Remove "Local"?')).toBeInTheDocument();
    expect(
      screen.getByText('This will disconnect and remove the server configuration.'),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(useConnectionStore.getState().servers).toEqual([]));
    expect(await screen.findByText('No servers configured')).toBeInTheDocument();
  });

  it('Disconnect and Remove say that the open transaction will be rolled back', async () => {
    addServer('connected');
    const invoke = installBridge(CATALOGUE);
    useTransactionStore.getState().setTransactionStatus(serverId, 'inTransaction');
    renderTree();
    const rollback =
      'The open transaction on "Local" will be rolled back: what it changed is not committed and will be lost.';

    fireEvent.contextMenu(row('Local'));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Disconnect' }));
    expect(await screen.findByText('Disconnect "Local"?')).toBeInTheDocument();
    expect(screen.getByText(rollback)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByText('Disconnect "Local"?')).toBeNull());
    expect(invoke).not.toHaveBeenCalledWith('db_disconnect', expect.anything());
    expect(useConnectionStore.getState().connectionStates[serverId]?.status).toBe('connected');

    fireEvent.contextMenu(row('Local'));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Remove Server' }));
    expect(await screen.findByText(rollback)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByText(rollback)).toBeNull());

    fireEvent.contextMenu(row('Local'));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Disconnect' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Disconnect' }));
    await waitFor(() =>
      expect(useConnectionStore.getState().connectionStates[serverId]?.status).toBe('disconnected'),
    );
    expect(useTransactionStore.getState().byServer).toEqual({});
  });

  it('opens the marked row’s menu from the keyboard and hands the focus back to the row', async () => {
    addServer('connected');
    renderTree();
    const tree = screen.getByRole('tree');
    fireEvent.keyDown(tree, { key: 'ArrowDown' });
    fireEvent.keyDown(tree, { key: 'F10', shiftKey: true });
    const first = await screen.findByRole('menuitem', { name: 'Disconnect' });
    await waitFor(() => expect(document.activeElement).toBe(first));
    fireEvent.keyDown(first, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'New Query' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(document.activeElement).toBe(row('Local'));

    // The Menu key does the same; a chosen entry runs and the row has the focus again.
    fireEvent.keyDown(row('Local'), { key: 'ContextMenu' });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'New Query' }));
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(useTabStore.getState().tabs.map((tab) => tab.title)).toEqual(['Query 1']);
    expect(document.activeElement).toBe(row('Local'));
  });

  it('shows a reconnected server collapsed, fetching its catalogue again', async () => {
    addServer('connected');
    renderTree();
    await expand('Local', 'Schemas (2)');
    act(() => useConnectionStore.getState().updateConnectionStatus(serverId, 'connecting'));
    expect(within(row('Local')).getByText('connecting...')).toBeInTheDocument();
    act(() => useConnectionStore.getState().updateConnectionStatus(serverId, 'connected'));
    expect(screen.queryByText('Schemas (2)')).toBeNull();
    expect(useTreeStore.getState().hasLoadedChildren(nodeIds.server(serverId))).toBe(false);
    await expand('Local', 'Schemas (2)');
  });
});
