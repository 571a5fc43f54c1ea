import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppActivityLog } from './ActivityLogStore';
import { useConnectionStore } from './ConnectionStore';
import { useNoticeStore } from './NoticeStore';
import { useTabStore } from './TabStore';
import { useTreeStore } from './TreeStore';
import { commandsSent, deferred, installBridge } from '../test/fakeBridge';
import {
  connectServer,
  initialValues,
  NAME_REQUIRED,
  nameTakenText,
  STORED_PASSWORD_NOT_FOUND,
  testServer,
  type DialogSink,
  type DialogTarget,
  type DialogValues,
} from './serverFlows';

const values = (overrides: Partial<DialogValues> = {}): DialogValues => ({
  ...initialValues(undefined),
  name: 'Local',
  host: '127.0.0.1',
  password: 'secret',
  ...overrides,
});

function sink() {
  return {
    setTesting: vi.fn(),
    setConnecting: vi.fn(),
    setError: vi.fn(),
    setTestResult: vi.fn(),
    close: vi.fn(),
  } satisfies DialogSink;
}

const newTarget = (): DialogTarget => ({ editServerId: null, addedServerId: null });
const connections = () => useConnectionStore.getState();
const log = () => useAppActivityLog.getState().entries.map((e) => `${e.level}: ${e.message}`);
const ok = { success: true, connectionId: 'c', serverVersion: 'PostgreSQL 15' };
const refused = {
  success: false,
  connectionId: '',
  serverVersion: '',
  error: 'Connection failed: db error',
};

beforeEach(() => {
  useConnectionStore.setState({ servers: [], connectionStates: {} });
  useTabStore.setState({ tabs: [], activeTabId: null });
  useAppActivityLog.getState().clearEntries();
  useNoticeStore.setState({ notices: [] });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__SONDREL__;
});

describe('connect', () => {
  it('refuses a blank name without storing, sending or logging anything', async () => {
    const invoke = installBridge({});
    const ui = sink();
    await connectServer(values({ name: '   ' }), newTarget(), ui);
    expect(ui.setError).toHaveBeenCalledWith(NAME_REQUIRED);
    expect(connections().servers).toEqual([]);
    expect(invoke).not.toHaveBeenCalled();
    expect(log()).toEqual([]);
    expect(ui.setConnecting).not.toHaveBeenCalled();
  });

  it('refuses the name of another saved server, but not the dialog’s own server’s', async () => {
    const invoke = installBridge({ db_connect: () => ok });
    const save = (name: string) =>
      connections().addServer({
        name,
        host: 'db',
        port: 5432,
        username: 'u',
        database: 'd',
        sslMode: 'prefer',
      });
    const twin = save('Twin');
    const ui = sink();
    await connectServer(values({ name: ' Twin ' }), newTarget(), ui);
    expect(ui.setError).toHaveBeenCalledWith(nameTakenText(' Twin '));
    expect(nameTakenText(' Twin ')).toBe(
      'A server named "Twin" already exists. Please choose another name.',
    );
    expect(connections().servers.map((s) => s.id)).toEqual([twin]);
    expect(invoke).not.toHaveBeenCalled();
    expect(log()).toEqual([]);

    const other = save('Other');
    await connectServer(values({ name: 'Twin' }), { editServerId: other, addedServerId: null }, ui);
    expect(connections().getServerById(other)?.name, 'an edit to a taken name').toBe('Other');

    await connectServer(values({ name: 'Twin' }), { editServerId: twin, addedServerId: null }, ui);
    expect(connections().connectionStates[twin]?.status, 'its own name kept').toBe('connected');
    const target = newTarget();
    await connectServer(values({ name: 'Third' }), target, ui);
    await connectServer(values({ name: 'Third' }), target, ui);
    expect(commandsSent(invoke).filter((c) => c === 'db_connect')).toHaveLength(3);
  });

  it('keeps one saved server through a failed attempt and a retry in the same dialog', async () => {
    const answers = [refused, ok];
    const invoke = installBridge({ db_connect: () => answers.shift() });
    const target = newTarget();
    const ui = sink();

    await connectServer(values({ name: ' Local ' }), target, ui);
    const [added] = connections().servers;
    expect(added).toMatchObject({ name: ' Local ', host: '127.0.0.1', port: 5432 });
    expect(connections().connectionStates[added.id]).toMatchObject({
      status: 'error',
      errorMessage: 'Connection failed: db error',
    });
    expect(ui.setError).toHaveBeenLastCalledWith('Connection failed: db error');

    await connectServer(values({ name: 'Local', host: 'db.internal' }), target, ui);
    expect(connections().servers).toHaveLength(1);
    expect(connections().servers[0]).toMatchObject({
      id: added.id,
      name: 'Local',
      host: 'db.internal',
    });
    expect(
      invoke.mock.calls.map(
        ([, args]) => (args as { request: { serverId: string } }).request.serverId,
      ),
    ).toEqual([added.id, added.id]);
    expect(connections().connectionStates[added.id].status).toBe('connected');
    expect(ui.close).toHaveBeenCalledTimes(1);
    expect(ui.setConnecting.mock.calls).toEqual([[true], [false], [true], [false]]);
    expect(log()).toEqual([
      'info: Connecting to 127.0.0.1:5432/postgres as postgres',
      'error: Connection failed: Connection failed: db error',
      'info: Connecting to db.internal:5432/postgres as postgres',
      'info: Connected to Local (db.internal:5432/postgres)',
    ]);
  });

  it.each([
    [
      'the password store refuses',
      () =>
        Promise.reject('Password store unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY'),
      false,
    ],
    ['the password store takes it', () => ({}), true],
  ])(
    'after a successful connect of an edited server with "Save password", when %s, saves the fields used',
    async (_, storeCredential, stored) => {
      const id = connections().addServer({ ...values(), port: 5432, name: 'Old' });
      installBridge({ db_connect: () => ok, store_credential: storeCredential });
      const ui = sink();
      const edited = values({ name: 'New', host: 'db.internal', savePassword: true });
      const pending = connectServer(edited, { editServerId: id, addedServerId: null }, ui);
      // The dialog changes after Connect was pressed; the attempt's own fields are saved.
      edited.host = 'typed-later';
      await pending;
      const server = connections().getServerById(id);
      expect(server).toMatchObject({ name: 'New', host: 'db.internal' });
      expect(server?.hasStoredCredential).toBe(stored ? true : undefined);
      expect(connections().connectionStates[id].status).toBe('connected');
      expect(ui.close).toHaveBeenCalled();
      expect(log()).toContain(
        stored
          ? 'info: Password stored securely'
          : 'warning: Failed to store password in secure storage',
      );
      // The dialog has closed: a failed store is told by a notice that stays, with its reason.
      expect(useNoticeStore.getState().notices).toEqual(
        stored
          ? []
          : [
              expect.objectContaining({
                title: 'Password not saved',
                message: 'Password store unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY',
              }),
            ],
      );
    },
  );

  it('removes a password it stored for a server removed while connecting', async () => {
    const pending = deferred<typeof ok>();
    const invoke = installBridge({
      db_connect: () => pending.promise,
      store_credential: () => ({}),
      db_disconnect: () => ({ success: true }),
      delete_credential: () => ({ deleted: true }),
    });
    const flow = connectServer(values({ savePassword: true }), newTarget(), sink());
    const [server] = connections().servers;
    connections().removeServer(server.id);
    pending.resolve(ok);
    await flow;
    await vi.waitFor(() => expect(commandsSent(invoke)).toContain('delete_credential'));
    expect(commandsSent(invoke)).toEqual([
      'db_connect',
      'store_credential',
      'db_disconnect',
      'delete_credential',
    ]);
    expect(invoke).toHaveBeenLastCalledWith('delete_credential', {
      serviceKey: `database:postgres:${server.id}`,
    });
  });

  it('leaves an edited server as saved when its attempt fails', async () => {
    const id = connections().addServer({ ...values(), port: 5432 });
    installBridge({ db_connect: () => refused });
    await connectServer(
      values({ host: 'elsewhere' }),
      { editServerId: id, addedServerId: null },
      sink(),
    );
    expect(connections().getServerById(id)?.host).toBe('127.0.0.1');
  });

  it.each([
    ['succeeds', ok, ['db_connect', 'db_disconnect']],
    ['fails', refused, ['db_connect']],
  ])('an answer that %s for a server removed meanwhile marks nothing', async (_, answer, sent) => {
    const pending = deferred<typeof ok>();
    const invoke = installBridge({
      db_connect: () => pending.promise,
      db_disconnect: () => ({ success: true }),
    });
    const ui = sink();
    const flow = connectServer(values(), newTarget(), ui);
    const [server] = connections().servers;
    connections().removeServer(server.id);
    pending.resolve(answer);
    await flow;
    expect(connections().connectionStates).toEqual({});
    expect(connections().servers).toEqual([]);
    expect(ui.close).not.toHaveBeenCalled();
    expect(commandsSent(invoke)).toEqual(sent);
  });

  describe('of a server connected already', () => {
    const saved = { ...values(), port: 5432, name: 'Prod', database: 'shop' };
    let id = '';
    const edit = () => ({ editServerId: id, addedServerId: null });
    beforeEach(() => {
      vi.useFakeTimers({ now: new Date('2026-12-14T10:00:00.000Z'), toFake: ['Date'] });
      id = connections().addServer(saved);
      connections().updateConnectionStatus(id, 'connected');
      vi.setSystemTime(new Date('2026-12-14T11:00:00.000Z'));
      const tabs = useTabStore.getState();
      tabs.openTab({
        id: `query:${id}:q1`,
        name: 'Query 1',
        icon: 'file-code',
        target: { type: 'query', serverId: id, queryId: 'q1' },
      });
      tabs.openTab({
        id: `table:${id}:public:people`,
        name: 'people',
        icon: 'table',
        target: { type: 'table', serverId: id, schemaName: 'public', tableName: 'people' },
      });
    });
    afterEach(() => vi.useRealTimers());
    const tabTitles = () => useTabStore.getState().tabs.map((tab) => tab.title);

    const fromStore = { password: '', passwordStored: true };
    it.each([
      ['answers a failure', {}, { db_connect: () => refused }, 'Connection failed: db error'],
      [
        'is rejected',
        {},
        { db_connect: () => Promise.reject('invalid args') },
        'Connection failed: invalid args',
      ],
      [
        'finds no stored password',
        fromStore,
        { get_credential: () => Promise.reject({ code: 'NOT_FOUND', message: 'none' }) },
        STORED_PASSWORD_NOT_FOUND,
      ],
    ])(
      'stays connected on the session it had when the attempt %s',
      async (_, password, bridge, shown) => {
        installBridge(bridge);
        const loaded = `server:${id}`;
        useTreeStore.getState().setChildren(loaded, []);
        const ui = sink();
        await connectServer(values({ ...saved, port: 1, ...password }), edit(), ui);
        expect(ui.setError).toHaveBeenLastCalledWith(shown);
        expect(connections().connectionStates[id]).toEqual({
          serverId: id,
          status: 'connected',
          connectedAt: '2026-12-14T10:00:00.000Z',
        });
        expect(connections().getServerById(id)?.port).toBe(5432);
        expect(tabTitles()).toEqual(['Query 1', 'people']);
        expect(useTreeStore.getState().hasLoadedChildren(loaded)).toBe(true);
      },
    );

    it.each([
      ['database', { database: 'other' }, ['Query 1']],
      ['host', { host: 'replica' }, ['Query 1']],
      ['port', { port: 5433 }, ['Query 1']],
      ['user', { username: 'reader' }, ['Query 1']],
      [
        'name and SSL mode only',
        { name: 'Shop', sslMode: 'require' as const },
        ['Query 1', 'people'],
      ],
    ])(
      'a connect that changes the %s closes the views of the earlier database, not query tabs',
      async (_, change, kept) => {
        installBridge({ db_connect: () => ok });
        const ui = sink();
        await connectServer(values({ ...saved, ...change }), edit(), ui);
        expect(ui.close).toHaveBeenCalled();
        expect(tabTitles()).toEqual(kept);
        const { tabs, activeTabId } = useTabStore.getState();
        expect(tabs.some((tab) => tab.id === activeTabId)).toBe(true);
      },
    );
  });

  it('shows the fixed text and the back end text for a rejected call', async () => {
    installBridge({
      db_connect: () => Promise.reject('invalid args `request` for command `db_connect`'),
    });
    const ui = sink();
    await connectServer(values(), newTarget(), ui);
    const [server] = connections().servers;
    const shown = 'Connection failed: invalid args `request` for command `db_connect`';
    expect(ui.setError).toHaveBeenLastCalledWith(shown);
    expect(connections().connectionStates[server.id]).toMatchObject({
      status: 'error',
      errorMessage: shown,
    });
    expect(log().at(-1)).toBe(`error: Connection error: ${shown}`);
  });

  it('uses a stored password, and ends the attempt when none is found', async () => {
    const id = connections().addServer({ ...values(), port: 5432 });
    const stored = values({ password: '', passwordStored: true });
    const target = { editServerId: id, addedServerId: null };
    const invoke = installBridge({
      get_credential: () => ({ secret: 'from-store' }),
      db_connect: () => ok,
    });
    await connectServer(stored, target, sink());
    expect(invoke.mock.calls[1]).toEqual([
      'db_connect',
      { request: expect.objectContaining({ password: 'from-store' }) },
    ]);
    expect(log()).toContain('info: Using stored credentials');

    installBridge({
      get_credential: () => Promise.reject({ code: 'NOT_FOUND', message: 'none' }),
    });
    // A server still connected would stay so through the failed attempt.
    connections().updateConnectionStatus(id, 'disconnected');
    const ui = sink();
    await connectServer(stored, target, ui);
    expect(ui.setError).toHaveBeenLastCalledWith(STORED_PASSWORD_NOT_FOUND);
    expect(connections().connectionStates[id]).toMatchObject({
      status: 'error',
      errorMessage: 'Stored password not found',
    });
    expect(log().at(-1)).toBe('warning: Connection failed: stored password not found');
  });

  it('shows why a stored password could not be read', async () => {
    const id = connections().addServer({ ...values(), port: 5432 });
    const reason = 'Password store unavailable: no answer within 10 s';
    const invoke = installBridge({ get_credential: () => Promise.reject(reason) });
    const ui = sink();
    await connectServer(
      values({ password: '', passwordStored: true }),
      { editServerId: id, addedServerId: null },
      ui,
    );
    expect(commandsSent(invoke)).toEqual(['get_credential']);
    expect(ui.setError).toHaveBeenLastCalledWith(`Connection failed: ${reason}`);
    expect(connections().connectionStates[id]).toMatchObject({
      status: 'error',
      errorMessage: `Connection failed: ${reason}`,
    });
    expect(log().at(-1)).toBe(`error: Connection error: Connection failed: ${reason}`);
  });
});

describe('test connection', () => {
  it.each([
    [
      'a success',
      () => ({ success: true, latencyMs: 12 }),
      { success: true, latencyMs: 12 },
      null,
      'info: Connection test successful (12ms)',
    ],
    [
      'a failure',
      () => ({ success: false, latencyMs: 0, error: 'Connection failed: db error' }),
      { success: false, latencyMs: 0, error: 'Connection failed: db error' },
      null,
      'warning: Connection test failed: Connection failed: db error',
    ],
    [
      'a rejection',
      () => Promise.reject('bad port'),
      null,
      'Test failed: bad port',
      'error: Connection test error: Test failed: bad port',
    ],
  ])('reports %s and changes no server or state', async (_, answer, result, error, entry) => {
    const invoke = installBridge({ db_test_connection: answer });
    const ui = sink();
    await testServer(values(), null, ui);
    expect(invoke.mock.calls[0][1]).toEqual({
      request: {
        host: '127.0.0.1',
        port: 5432,
        username: 'postgres',
        password: 'secret',
        database: 'postgres',
        sslMode: 'prefer',
      },
    });
    if (result) expect(ui.setTestResult).toHaveBeenLastCalledWith(result);
    if (error) expect(ui.setError).toHaveBeenLastCalledWith(error);
    expect(ui.setTesting.mock.calls).toEqual([[true], [false]]);
    expect(log()).toEqual(['info: Testing connection to 127.0.0.1:5432/postgres', entry]);
    expect(useAppActivityLog.getState().entries.every((e) => e.category === 'connection')).toBe(
      true,
    );
    expect(connections().servers).toEqual([]);
    expect(connections().connectionStates).toEqual({});
  });
});
