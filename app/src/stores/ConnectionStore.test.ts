import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionState } from '../types';
import {
  CONNECTIONS_STORAGE_KEY,
  createConnectionStore,
  unreachableServers,
} from './ConnectionStore';

afterEach(() => vi.useRealTimers());

const fields = {
  name: ' Local ',
  host: '127.0.0.1',
  port: 5432,
  username: 'postgres',
  database: 'postgres',
  sslMode: 'prefer' as const,
};

const saved = () => JSON.parse(localStorage.getItem(CONNECTIONS_STORAGE_KEY) ?? 'null');

describe('ConnectionStore', () => {
  it('adds a server with a fresh UUID and creation time, as typed', () => {
    vi.useFakeTimers({ now: new Date('2026-12-14T21:08:05.007Z'), toFake: ['Date'] });
    const store = createConnectionStore();
    const id = store.getState().addServer(fields);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(store.getState().servers).toEqual([
      { id, ...fields, createdAt: '2026-12-14T21:08:05.007Z' },
    ]);
    expect(store.getState().getServerById(id)?.name).toBe(' Local ');
    expect(store.getState().getServerById('nope')).toBeUndefined();
  });

  it('updates only the given fields and ignores unknown ids', () => {
    const store = createConnectionStore();
    const id = store.getState().addServer(fields);
    const before = store.getState().servers;
    store.getState().updateServer('nope', { name: 'x' });
    expect(store.getState().servers).toEqual(before);
    store.getState().updateServer(id, { host: 'db', hasStoredCredential: true });
    expect(store.getState().servers[0]).toEqual({
      ...before[0],
      host: 'db',
      hasStoredCredential: true,
    });
  });

  it('keeps connectedAt through later statuses and sets errorMessage only when given', () => {
    vi.useFakeTimers({ now: new Date('2026-12-14T10:00:00.000Z'), toFake: ['Date'] });
    const store = createConnectionStore();
    const { updateConnectionStatus } = store.getState();
    updateConnectionStatus('s', 'connecting');
    expect(store.getState().connectionStates.s).toEqual({ serverId: 's', status: 'connecting' });
    updateConnectionStatus('s', 'connected');
    vi.setSystemTime(new Date('2026-12-14T11:00:00.000Z'));
    updateConnectionStatus('s', 'error', 'Connection failed: db error');
    expect(store.getState().connectionStates.s).toEqual({
      serverId: 's',
      status: 'error',
      errorMessage: 'Connection failed: db error',
      connectedAt: '2026-12-14T10:00:00.000Z',
    });
    updateConnectionStatus('s', 'disconnected');
    expect(store.getState().connectionStates.s).not.toHaveProperty('errorMessage');
  });

  it('removes a server with its state', () => {
    const store = createConnectionStore();
    const a = store.getState().addServer(fields);
    const b = store.getState().addServer({ ...fields, name: 'B' });
    store.getState().updateConnectionStatus(a, 'connected');
    store.getState().removeServer(a);
    expect(store.getState()).toMatchObject({ connectionStates: {} });
    expect(store.getState().servers.map((s) => s.id)).toEqual([b]);
  });

  it('saves exactly the servers, version 0, after every change', () => {
    const store = createConnectionStore();
    const id = store.getState().addServer(fields);
    expect(Object.keys(saved())).toEqual(['state', 'version']);
    expect(saved()).toEqual({ state: { servers: store.getState().servers }, version: 0 });
    localStorage.removeItem(CONNECTIONS_STORAGE_KEY);
    // a change of a memory-only field writes the value again
    store.getState().updateConnectionStatus(id, 'connected');
    expect(saved().state).toEqual({ servers: store.getState().servers });
    expect(JSON.stringify(saved())).not.toMatch(/password|connected/i);
  });

  it('reads the saved servers when created; nothing connects by itself', () => {
    const first = createConnectionStore();
    const id = first.getState().addServer(fields);
    first.getState().updateConnectionStatus(id, 'connected');
    const reloaded = createConnectionStore();
    expect(reloaded.getState().servers).toEqual(first.getState().servers);
    expect(reloaded.getState().connectionStates).toEqual({});
  });

  it('reads the servers of a record saved with the id of the server connected last', () => {
    const servers = [{ ...fields, id: 'a', createdAt: '2026-12-01T10:00:00.000Z' }];
    localStorage.setItem(
      CONNECTIONS_STORAGE_KEY,
      JSON.stringify({ state: { servers, activeServerId: 'a' }, version: 0 }),
    );
    const store = createConnectionStore();
    expect(store.getState().servers).toEqual(servers);
    store.getState().updateConnectionStatus('a', 'connected');
    expect(saved()).toEqual({ state: { servers }, version: 0 });
  });

  it.each([
    ['not JSON', '{"state":'],
    [
      'another version',
      JSON.stringify({ state: { servers: [{ id: 'x' }], activeServerId: 'x' }, version: 1 }),
    ],
    ['not an object', '42'],
  ])('ignores a saved value that is %s and overwrites it at the next change', (_, value) => {
    localStorage.setItem(CONNECTIONS_STORAGE_KEY, value);
    const store = createConnectionStore();
    expect(store.getState().servers).toEqual([]);
    expect(localStorage.getItem(CONNECTIONS_STORAGE_KEY)).toBe(value);
    store.getState().updateConnectionStatus('x', 'disconnected');
    expect(saved()).toEqual({ state: { servers: [] }, version: 0 });
  });

  it('takes only usable saved members', () => {
    localStorage.setItem(
      CONNECTIONS_STORAGE_KEY,
      JSON.stringify({
        state: { servers: 'broken', activeServerId: 'a', connectionStates: { a: {} } },
        version: 0,
      }),
    );
    const store = createConnectionStore();
    expect(store.getState().servers).toEqual([]);
    expect(store.getState().connectionStates).toEqual({});
  });

  it('names the servers whose failure no view would show while none is connected', () => {
    const store = createConnectionStore();
    const { addServer, updateConnectionStatus, markSessionLost } = store.getState();
    const lost = addServer({ ...fields, name: 'Lost' });
    const lostNoTabs = addServer({ ...fields, name: 'Lost, no tabs' });
    const failed = addServer({ ...fields, name: 'Failed' });
    const failedNoTabs = addServer({ ...fields, name: 'Failed, no tabs' });
    const off = addServer({ ...fields, name: 'Disconnected' });
    markSessionLost(lost, 'Connection failed: error connecting to server');
    markSessionLost(lostNoTabs, 'Connection failed: db error');
    updateConnectionStatus(failed, 'error', 'Connection failed: timeout expired');
    updateConnectionStatus(failedNoTabs, 'error', 'Connection failed: db error');
    updateConnectionStatus(off, 'disconnected');
    const { servers, connectionStates } = store.getState();
    const shown = unreachableServers(servers, connectionStates, new Set([lost, failed, off]));
    expect(shown.map(({ server, reason, lost }) => [server.name, reason, lost])).toEqual([
      ['Lost', 'Connection failed: error connecting to server', true],
      ['Lost, no tabs', 'Connection failed: db error', true],
      ['Failed', 'Connection failed: timeout expired', false],
    ]);
    const withoutReason: Record<string, ConnectionState> = {
      [failed]: { serverId: failed, status: 'error' },
    };
    expect(unreachableServers(servers, withoutReason, new Set([failed]))[0].reason).toBe(
      'Connection failed',
    );
  });
});
