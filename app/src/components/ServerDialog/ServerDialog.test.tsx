import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppActivityLog } from '../../stores/ActivityLogStore';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { deferred, installBridge } from '../../test/fakeBridge';
import { renderWithProviders } from '../../test/render';
import { ServerDialog, type ServerDialogProps } from './ServerDialog';

const saved = {
  name: 'Staging',
  host: 'staging.internal',
  port: 6543,
  username: 'app',
  database: 'shop',
  sslMode: 'require' as const,
};

const connections = () => useConnectionStore.getState();
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const sslMode = () => screen.getAllByLabelText('SSL Mode')[0] as HTMLInputElement;
const button = (name: string) => screen.getByRole('button', { name });
const type = (label: string, value: string) =>
  fireEvent.change(field(label), { target: { value } });

function renderDialog(props: Partial<ServerDialogProps> = {}) {
  const onClose = vi.fn();
  const view = renderWithProviders(<ServerDialog isOpen onClose={onClose} {...props} />);
  const rerender = (next: Partial<ServerDialogProps>) =>
    view.rerender(<ServerDialog isOpen onClose={onClose} {...props} {...next} />);
  return { onClose, rerender };
}

beforeEach(() => {
  useConnectionStore.setState({ servers: [], connectionStates: {} });
  useAppActivityLog.getState().clearEntries();
});
afterEach(() => {
  delete window.__SONDREL__;
});

describe('ServerDialog', () => {
  it('starts a new server from the defaults', () => {
    renderDialog();
    expect(screen.getByText('Add PostgreSQL Server')).toBeInTheDocument();
    expect(field('Connection Name').value).toBe('');
    expect(field('Connection Name').placeholder).toBe('My Database');
    expect(field('Host').value).toBe('localhost');
    expect(field('Port').value).toBe('5432');
    expect(field('Username').value).toBe('postgres');
    expect(field('Password').value).toBe('');
    expect(field('Database').value).toBe('postgres');
    expect(sslMode().value).toBe('Prefer');
    expect(screen.getByLabelText('Save password')).not.toBeChecked();
  });

  it('edits a saved server, showing a stored password until "Change"', () => {
    const id = connections().addServer(saved);
    connections().updateServer(id, { hasStoredCredential: true });
    renderDialog({ editServerId: id });
    expect(screen.getByText('Edit Server')).toBeInTheDocument();
    expect([field('Connection Name').value, field('Host').value, field('Port').value]).toEqual([
      'Staging',
      'staging.internal',
      '6543',
    ]);
    expect(sslMode().value).toBe('Require');
    expect(screen.getByText('Stored')).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Enter password')).toBeNull();
    fireEvent.click(button('Change'));
    expect(screen.queryByText('Stored')).toBeNull();
    expect(screen.getByPlaceholderText('Enter password')).toBeInTheDocument();
  });

  it('lets the port field be emptied, and sends and saves port 5432 for it', async () => {
    const invoke = installBridge({
      db_test_connection: () => ({ success: true, latencyMs: 1 }),
      db_connect: () => ({ success: true, connectionId: 'c', serverVersion: '15' }),
    });
    renderDialog();
    type('Port', '6000');
    type('Port', '');
    expect(field('Port').value).toBe('');
    fireEvent.click(button('Test Connection'));
    await screen.findByText('Connection successful (1ms)');
    expect(invoke.mock.calls[0][1]).toMatchObject({ request: { port: 5432, sslMode: 'prefer' } });
    type('Connection Name', 'Local');
    fireEvent.click(button('Connect'));
    await waitFor(() => expect(connections().servers[0]?.port).toBe(5432));
    expect(invoke.mock.calls[1][1]).toMatchObject({ request: { port: 5432 } });
  });

  it('shows a test result, disabling Connect while testing, and adds no server', async () => {
    const answer = deferred<{ success: boolean; latencyMs: number }>();
    installBridge({ db_test_connection: () => answer.promise });
    renderDialog();
    fireEvent.click(button('Test Connection'));
    expect(button('Connect')).toBeDisabled();
    await act(async () => answer.resolve({ success: true, latencyMs: 7 }));
    expect(await screen.findByText('Connection successful (7ms)')).toBeInTheDocument();
    expect(button('Connect')).toBeEnabled();
    expect(connections().servers).toEqual([]);
  });

  it('refuses a blank name in the error alert', () => {
    renderDialog();
    fireEvent.click(button('Connect'));
    expect(screen.getByRole('alert')).toHaveTextContent('Please enter a name for this server');
    expect(connections().servers).toEqual([]);
  });

  it('disables Test and Cancel while connecting, then closes on success', async () => {
    const answer = deferred<object>();
    installBridge({ db_connect: () => answer.promise });
    const { onClose } = renderDialog();
    type('Connection Name', 'Local');
    fireEvent.click(button('Connect'));
    expect(button('Test Connection')).toBeDisabled();
    expect(button('Cancel')).toBeDisabled();
    const [server] = connections().servers;
    expect(connections().connectionStates[server.id].status).toBe('connecting');
    await act(async () => answer.resolve({ success: true, connectionId: 'c', serverVersion: 'v' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(connections().connectionStates[server.id].status).toBe('connected');
  });

  it.each([
    [
      'fails',
      { success: false, connectionId: '', serverVersion: '', error: 'Connection failed: db error' },
      'error',
    ],
    ['succeeds', { success: true, connectionId: 'c', serverVersion: 'v' }, 'connected'],
  ])(
    'an attempt that %s after the dialog was reopened for another server leaves that dialog alone',
    async (_, result, status) => {
      const a = connections().addServer({ ...saved, name: 'A' });
      const b = connections().addServer({ ...saved, name: 'B' });
      const answer = deferred<object>();
      installBridge({ db_connect: () => answer.promise });
      const { onClose, rerender } = renderDialog({ editServerId: a });
      fireEvent.click(button('Connect'));
      rerender({ isOpen: false, editServerId: null });
      rerender({ isOpen: true, editServerId: b });
      expect(field('Connection Name').value).toBe('B');
      await act(async () => answer.resolve(result));
      // The stores and the log still take the answer for A.
      expect(connections().connectionStates[a].status).toBe(status);
      expect(useAppActivityLog.getState().entries.at(-1)?.message).toMatch(/^Conn/);
      expect(screen.queryByRole('alert')).toBeNull();
      expect(onClose).not.toHaveBeenCalled();
      expect(field('Connection Name').value).toBe('B');
    },
  );

  it('reopening after a failed attempt shows the saved values, no password and no alerts', async () => {
    installBridge({
      db_connect: () => ({ success: false, connectionId: '', serverVersion: '', error: 'nope' }),
    });
    const id = connections().addServer(saved);
    const { rerender } = renderDialog({ editServerId: id });
    type('Host', 'changed');
    type('Password', 'pw');
    fireEvent.click(button('Connect'));
    expect(await screen.findByRole('alert')).toHaveTextContent('nope');
    rerender({ isOpen: false });
    rerender({ isOpen: true });
    expect(field('Host').value).toBe('staging.internal');
    expect(field('Password').value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
