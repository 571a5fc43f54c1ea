import { beforeEach, describe, expect, it } from 'vitest';
import type { SessionLost } from '../api/commands';
import { useAppActivityLog } from './ActivityLogStore';
import { useConnectionStore } from './ConnectionStore';
import { sessionAnswered, sessionLost } from './sessionActions';
import type { ConnectionState } from '../types';

const connections = () => useConnectionStore.getState();
const log = () => useAppActivityLog.getState().entries.map((e) => `${e.level}: ${e.message}`);
const CLOSED = 'Query failed: connection closed';
const REFUSED = 'Connection failed: error connecting to server';
const lost = (reopened: boolean, message = CLOSED): SessionLost =>
  reopened
    ? { code: 'SESSION_LOST', message, reopened }
    : { code: 'SESSION_LOST', message, reopened, reopenError: REFUSED };

let sid = '';
let other = '';
beforeEach(() => {
  useConnectionStore.setState({ servers: [], connectionStates: {}, activeServerId: null });
  useAppActivityLog.getState().clearEntries();
  const fields = {
    host: 'db',
    port: 5432,
    username: 'u',
    database: 'd',
    sslMode: 'prefer' as const,
  };
  sid = connections().addServer({ ...fields, name: 'Prod' });
  other = connections().addServer({ ...fields, name: 'Other' });
  connections().updateConnectionStatus(sid, 'connected');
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
      steps: [() => sessionLost(sid, lost(true))],
      status: 'connected',
      logged: [`warning: Connection to Prod lost: ${CLOSED}`, 'info: Connection to Prod restored'],
    },
    {
      what: 'a session that cannot be opened again shows the server not connected, with why',
      steps: [() => sessionLost(sid, lost(false))],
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
      steps: [() => sessionLost(sid, lost(false)), () => sessionLost(sid, lost(false, REFUSED))],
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
      steps: [() => sessionLost(sid, lost(false)), () => sessionAnswered(sid)],
      status: 'connected',
      logged: [
        `warning: Connection to Prod lost: ${CLOSED}`,
        `error: Reconnecting to Prod failed: ${REFUSED}`,
        'info: Connection to Prod restored',
      ],
    },
    {
      what: 'an answered call of a connected server changes nothing',
      steps: [() => sessionAnswered(sid)],
      status: 'connected',
      logged: [],
    },
  ];
  for (const c of cases) {
    it(c.what, () => {
      const connectedAt = state(sid)?.connectedAt;
      for (const step of c.steps) step();
      expect(state(sid)?.status).toBe(c.status);
      expect(state(sid)?.errorMessage).toBe(c.errorMessage);
      expect(state(sid)?.lost).toBe(c.lost);
      if (c.status === 'error') expect(state(sid)?.connectedAt).toBe(connectedAt);
      expect(log()).toEqual(c.logged);
      expect(state(other)).toEqual({
        serverId: other,
        status: 'connected',
        connectedAt: expect.any(String),
      });
    });
  }

  it('a Connect clears the lost mark, and a removed server is left alone', () => {
    sessionLost(sid, lost(false));
    connections().updateConnectionStatus(sid, 'connecting');
    expect(state(sid)).not.toHaveProperty('lost');
    connections().removeServer(sid);
    sessionLost(sid, lost(false));
    sessionAnswered(sid);
    expect(state(sid)).toBeUndefined();
  });
});
