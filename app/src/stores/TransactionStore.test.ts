import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ExecuteQueryResponse } from '../api/types';
import { installBridge } from '../test/fakeBridge';
import { resetPageStores } from '../test/catalogue';
import { useConnectionStore } from './ConnectionStore';
import { runInTab } from './QueryRunStore';
import { connectServer, initialValues, type DialogSink } from './serverFlows';
import './sessionActions';
import { useTransactionStore } from './TransactionStore';
import { disconnectServer, removeServer } from './treeActions';

const answer = (more: Partial<ExecuteQueryResponse>): ExecuteQueryResponse => ({
  executionId: 'e',
  status: 'completed',
  executionTimeMs: 1,
  ...more,
});

/** What the back end answers to the next statements, in order. */
let answers: (ExecuteQueryResponse | { reject: unknown })[] = [];

const sink: DialogSink = {
  setTesting: () => undefined,
  setConnecting: () => undefined,
  setError: () => undefined,
  setTestResult: () => undefined,
  close: () => undefined,
};

let prod = '';
let other = '';
beforeEach(() => {
  resetPageStores();
  const fields = {
    host: 'h',
    port: 5432,
    username: 'u',
    database: 'd',
    sslMode: 'prefer' as const,
  };
  prod = useConnectionStore.getState().addServer({ ...fields, name: 'Prod' });
  other = useConnectionStore.getState().addServer({ ...fields, name: 'Other' });
  useConnectionStore.getState().updateConnectionStatus(prod, 'connected');
  installBridge({
    db_execute_query: () => {
      const next = answers.shift()!;
      if ('reject' in next) throw next.reject;
      return next;
    },
    db_disconnect: () => ({ success: true }),
    db_connect: () => ({ success: true, connectionId: 'c', serverVersion: '15' }),
  });
});
afterEach(() => {
  delete window.__SONDREL__;
});

const run = () => runInTab({ text: 'x', serverId: prod, tabId: 'tab' });
const begin = async () => {
  answers.push(answer({ transactionStatus: 'inTransaction' }));
  await run();
};

describe('transaction state per server', () => {
  const cases: { what: string; then: () => Promise<unknown>; state: string | undefined }[] = [
    {
      what: 'a failed statement marks the transaction failed',
      then: () => {
        answers.push(answer({ status: 'error', error: 'boom', transactionStatus: 'failed' }));
        return run();
      },
      state: 'failed',
    },
    {
      what: 'COMMIT ends it',
      then: () => {
        answers.push(answer({ transactionStatus: 'idle' }));
        return run();
      },
      state: undefined,
    },
    {
      what: 'a cancelled statement, which says nothing of it, keeps what was known',
      then: () => {
        answers.push(answer({ status: 'cancelled' }));
        return run();
      },
      state: 'inTransaction',
    },
    {
      what: 'a lost session takes the transaction with it',
      then: () => {
        answers.push({ reject: { code: 'SESSION_LOST', message: 'closed', reopened: true } });
        return run();
      },
      state: undefined,
    },
    { what: 'Disconnect ends it', then: () => disconnectServer(prod), state: undefined },
    { what: 'Remove ends it', then: () => removeServer(prod), state: undefined },
    {
      what: 'a connect replaces the session, and its transaction',
      then: () => {
        const values = initialValues(useConnectionStore.getState().getServerById(prod));
        return connectServer(values, { editServerId: prod, addedServerId: null }, sink);
      },
      state: undefined,
    },
  ];
  it.each(cases)('$what', async ({ then, state }) => {
    answers = [];
    await begin();
    expect(useTransactionStore.getState().byServer).toEqual({ [prod]: 'inTransaction' });
    useTransactionStore.getState().setTransactionStatus(other, 'failed');
    await then();
    expect(useTransactionStore.getState().byServer[prod]).toBe(state);
    expect(useTransactionStore.getState().byServer[other]).toBe('failed');
  });
});
