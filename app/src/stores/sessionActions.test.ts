import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { executeQuery, listSchemas, type SessionLost } from '../api/commands';
import { installBridge } from '../test/fakeBridge';
import { useAppActivityLog } from './ActivityLogStore';
import { useConnectionStore } from './ConnectionStore';
import { runOf, useQueryRunStore } from './QueryRunStore';
import { sessionAnswered, sessionLost } from './sessionActions';
import { useTabStore } from './TabStore';
import { transactionOf, useTransactionStore } from './TransactionStore';
import type { ConnectionState, TabInfo } from '../types';

const connections = () => useConnectionStore.getState();
const log = () => useAppActivityLog.getState().entries.map((e) => `${e.level}: ${e.message}`);
const CLOSED = 'Query failed: connection closed';
const REFUSED = 'Connection failed: error connecting to server';
const lost = (reopened: boolean, message = CLOSED): SessionLost =>
  reopened
    ? { code: 'SESSION_LOST', message, reopened }
    : { code: 'SESSION_LOST', message, reopened, reopenError: REFUSED };

let serverId = '';
let other = '';
beforeEach(() => {
  useConnectionStore.setState({ servers: [], connectionStates: {} });
  useAppActivityLog.getState().clearEntries();
  const fields = {
    host: 'db',
    port: 5432,
    username: 'u',
    database: 'd',
    sslMode: 'prefer' as const,
  };
  serverId = connections().addServer({ ...fields, name: 'Prod' });
  other = connections().addServer({ ...fields, name: 'Other' });
  connections().updateConnectionStatus(serverId, 'connected');
  connections().updateConnectionStatus(other, 'connected');
});

const state = (id: string): ConnectionState | undefined => connections().connectionStates[id];

describe('session actions', () => {
  const cases: {
    what: string;
    steps: (() => void)[];
    status: string;
    errorMessage?: string;
    lost?: boolean;
    logged: string[];
  }[] = [
    {
      what: 'a session opened again at once stays connected; the log says lost and back',
      steps: [() => sessionLost(serverId, lost(true))],
      status: 'connected',
      logged: [`warning: Connection to Prod lost: ${CLOSED}`, 'info: Connection to Prod restored'],
    },
    {
      what: 'a session that cannot be opened again shows the server not connected, with why',
      steps: [() => sessionLost(serverId, lost(false))],
      status: 'error',
      errorMessage: REFUSED,
      lost: true,
      logged: [
        `warning: Connection to Prod lost: ${CLOSED}`,
        `error: Reconnecting to Prod failed: ${REFUSED}`,
      ],
    },
    {
      what: 'calls while the server stays down keep it lost and log nothing more',
      steps: [
        () => sessionLost(serverId, lost(false)),
        () => sessionLost(serverId, lost(false, REFUSED)),
      ],
      status: 'error',
      errorMessage: REFUSED,
      lost: true,
      logged: [
        `warning: Connection to Prod lost: ${CLOSED}`,
        `error: Reconnecting to Prod failed: ${REFUSED}`,
      ],
    },
    {
      what: 'a later call that is answered brings the lost server back',
      steps: [() => sessionLost(serverId, lost(false)), () => sessionAnswered(serverId)],
      status: 'connected',
      logged: [
        `warning: Connection to Prod lost: ${CLOSED}`,
        `error: Reconnecting to Prod failed: ${REFUSED}`,
        'info: Connection to Prod restored',
      ],
    },
    {
      what: 'an answered call of a connected server changes nothing',
      steps: [() => sessionAnswered(serverId)],
      status: 'connected',
      logged: [],
    },
  ];
  for (const c of cases) {
    it(c.what, () => {
      const connectedAt = state(serverId)?.connectedAt;
      for (const step of c.steps) step();
      expect(state(serverId)?.status).toBe(c.status);
      expect(state(serverId)?.errorMessage).toBe(c.errorMessage);
      expect(state(serverId)?.lost).toBe(c.lost);
      if (c.status === 'error') expect(state(serverId)?.connectedAt).toBe(connectedAt);
      expect(log()).toEqual(c.logged);
      expect(state(other)).toEqual({
        serverId: other,
        status: 'connected',
        connectedAt: expect.any(String),
      });
    });
  }

  it('a Connect clears the lost mark, and a removed server is left alone', () => {
    sessionLost(serverId, lost(false));
    connections().updateConnectionStatus(serverId, 'connecting');
    expect(state(serverId)).not.toHaveProperty('lost');
    connections().removeServer(serverId);
    sessionLost(serverId, lost(false));
    sessionAnswered(serverId);
    expect(state(serverId)).toBeUndefined();
  });

  describe('a transaction lost with the session', () => {
    const LOST_TEXT =
      'Query failed: connection closed: db error: FATAL: terminating connection due to ' +
      'idle-in-transaction timeout\nThe transaction that was open on the session was rolled back';
    const queryTab = (id: string, server: string): TabInfo => ({
      id,
      nodeId: `query:${id}`,
      title: id,
      icon: 'file',
      isDirty: false,
      closable: true,
      type: 'query',
      serverId: server,
      queryId: id,
    });
    const message = (tabId: string) => runOf(useQueryRunStore.getState(), tabId).message;

    beforeEach(() => {
      useQueryRunStore.setState({ tabs: {} });
      useTabStore.setState({
        tabs: [queryTab('q1', serverId), queryTab('q2', serverId), queryTab('q3', other)],
      });
    });

    it("shows in the error bar of each of the server's query tabs, and the log warns of it", () => {
      useTransactionStore.getState().setTransactionStatus(serverId, 'inTransaction');
      sessionLost(serverId, { ...lost(true, LOST_TEXT), transactionLost: true });
      expect([message('q1'), message('q2'), message('q3')]).toEqual([LOST_TEXT, LOST_TEXT, null]);
      expect(transactionOf(useTransactionStore.getState(), serverId)).toBe('idle');
      expect(log()).toEqual([
        `warning: Connection to Prod lost: ${LOST_TEXT}`,
        'info: Connection to Prod restored',
      ]);
    });

    it('a loss outside a transaction leaves the error bars alone', () => {
      sessionLost(serverId, lost(true));
      expect([message('q1'), message('q2')]).toEqual([null, null]);
    });

    it('reaches the tabs from a tree read that met the ended session', async () => {
      const bridge = installBridge({});
      bridge.mockRejectedValue({ ...lost(true, LOST_TEXT), transactionLost: true });
      await expect(listSchemas(serverId)).rejects.toBe(LOST_TEXT);
      expect(message('q1')).toBe(LOST_TEXT);
      delete window.__SONDREL__;
    });
  });

  describe('told by the command client', () => {
    afterEach(() => {
      delete window.__SONDREL__;
    });

    it('a call that met the ended session marks the server lost; an answered one brings it back', async () => {
      const bridge = installBridge({});
      bridge.mockRejectedValue({ ...lost(false), reopenError: REFUSED });
      await expect(listSchemas(serverId)).rejects.toBe(CLOSED);
      expect(state(serverId)).toMatchObject({ status: 'error', errorMessage: REFUSED, lost: true });
      bridge.mockResolvedValue({ executionId: 'e', status: 'error', executionTimeMs: 0 });
      await executeQuery('selec 1', 1000, serverId);
      expect(state(serverId)).toMatchObject({ status: 'connected' });
      expect(state(serverId)).not.toHaveProperty('lost');
    });
  });
});
