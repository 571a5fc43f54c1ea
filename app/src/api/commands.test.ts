import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as client from './commands';
import { installBridge } from '../test/fakeBridge';
import { NO_BRIDGE_ERROR } from './bridge';
import {
  CredentialClient,
  credentialAccount,
  credentialServiceKey,
  credentialFailureText,
  isCredentialNotFound,
} from './credentials';

let bridge: ReturnType<typeof installBridge>;

beforeEach(() => {
  bridge = installBridge({});
  bridge.mockResolvedValue({ ok: true });
});

afterEach(() => {
  delete window.__SONDREL__;
});

const request = {
  host: 'db',
  port: 5432,
  username: 'u',
  password: 'p',
  database: 'd',
  sslMode: 'disable' as const,
};

describe('command client', () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    [
      'connect',
      () => client.connect({ ...request, serverId: 's' }),
      'db_connect',
      { request: { ...request, serverId: 's' } },
    ],
    ['connect without server id', () => client.connect(request), 'db_connect', { request }],
    ['disconnect', () => client.disconnect('s'), 'db_disconnect', { serverId: 's' }],
    [
      'test never sends a server id',
      () => client.testConnection({ ...request, serverId: 's' } as typeof request),
      'db_test_connection',
      { request },
    ],
    ['schemas', () => client.listSchemas('s'), 'db_list_schemas', { serverId: 's' }],
    [
      'tables',
      () => client.listTables('public', 's'),
      'db_list_tables',
      { schemaName: 'public', serverId: 's' },
    ],
    [
      'columns',
      () => client.getTableColumns('public', 'a:b', 's'),
      'db_get_table_columns',
      { schemaName: 'public', tableName: 'a:b', serverId: 's' },
    ],
    [
      'table data drops absent order',
      () =>
        client.getTableData(
          { schemaName: 'p', tableName: 't', limit: 100, offset: 0, orderBy: undefined },
          's',
        ),
      'db_get_table_data',
      { request: { schemaName: 'p', tableName: 't', limit: 100, offset: 0 }, serverId: 's' },
    ],
    [
      'execute',
      () => client.executeQuery('select 1', 1000, 's'),
      'db_execute_query',
      { sql: 'select 1', limit: 1000, serverId: 's' },
    ],
    [
      "execute under the caller's id",
      () => client.executeQuery('select 1', 1000, 's', 'e-1'),
      'db_execute_query',
      { sql: 'select 1', limit: 1000, serverId: 's', executionId: 'e-1' },
    ],
    [
      'execute without limit',
      () => client.executeQuery('select 1', undefined, 's'),
      'db_execute_query',
      { sql: 'select 1', serverId: 's' },
    ],
    ['cancel', () => client.cancelQuery('e'), 'db_cancel_query', { executionId: 'e' }],
    ['users', () => client.listUsers('s'), 'db_list_users', { serverId: 's' }],
    [
      'functions of all schemas',
      () => client.listFunctions(undefined, 's'),
      'db_list_functions',
      { serverId: 's' },
    ],
    [
      'function source of a server',
      () => client.getFunctionSource('public', 'f', 'a integer', 16384, 's'),
      'db_get_function_source',
      {
        schemaName: 'public',
        functionName: 'f',
        arguments: 'a integer',
        oid: 16384,
        serverId: 's',
      },
    ],
    [
      'indexes of a schema',
      () => client.listIndexes('public', undefined, 's'),
      'db_list_indexes',
      { schemaName: 'public', serverId: 's' },
    ],
    ['stats', () => client.getStats('s'), 'db_get_stats', { serverId: 's' }],
    [
      'columns of a whole schema',
      () => client.listSchemaColumns('public', 's'),
      'db_list_schema_columns',
      { schemaName: 'public', serverId: 's' },
    ],
  ];

  it.each(cases)('%s', async (_, callIt, command, args) => {
    await expect(callIt()).resolves.toEqual({ ok: true });
    expect(bridge).toHaveBeenCalledTimes(1);
    const [sentCommand, sentArgs] = bridge.mock.calls[0];
    expect(sentCommand).toBe(command);
    // toStrictEqual also fails on keys that are present with an undefined value
    expect(sentArgs).toStrictEqual(args);
  });

  it('hands on a rejection as the plain text it is', async () => {
    bridge.mockRejectedValue('Command db_get_function_source not found');
    await expect(client.getFunctionSource('s', 'f', '', 1, 'sid')).rejects.toBe(
      'Command db_get_function_source not found',
    );
  });

  it('turns a lost session back into its text and tells the listeners of each session', async () => {
    const heard: string[] = [];
    const stop = client.listenToSessions({
      lost: (serverId, loss) => heard.push(`lost ${serverId}: ${loss.reopenError}`),
      answered: (serverId) => heard.push(`answered ${serverId}`),
    });
    const reopenError = 'Connection failed: error connecting to server';
    bridge.mockRejectedValue({
      code: 'SESSION_LOST',
      message: 'Query failed: connection closed',
      reopened: false,
      reopenError,
    });
    await expect(client.listSchemas('s')).rejects.toBe('Query failed: connection closed');
    // A plain failure says nothing about the session.
    bridge.mockRejectedValue('Query failed: db error');
    await expect(client.listTables('public', 's')).rejects.toBe('Query failed: db error');
    // A run cancelled before it reached the session was not answered by it.
    bridge.mockResolvedValue({ executionId: 'e', status: 'cancelled', executionTimeMs: 0 });
    await client.executeQuery('select 1', 1000, 's');
    bridge.mockResolvedValue({ executionId: 'e', status: 'error', executionTimeMs: 0 });
    await client.executeQuery('selec 1', 1000, 't');
    // Calls of no server's session tell nothing.
    await client.cancelQuery('e');
    await client.disconnect('s');
    stop();
    await client.listUsers('s');
    expect(heard).toEqual([`lost s: ${reopenError}`, 'answered t']);
  });

  it('sends an empty argument object when none is given', async () => {
    await client.invoke('db_anything');
    expect(bridge).toHaveBeenCalledWith('db_anything', {});
  });

  it('rejects with a plain text outside the host', async () => {
    delete window.__SONDREL__;
    await expect(client.listSchemas('s')).rejects.toBe(NO_BRIDGE_ERROR);
  });
});

describe('CredentialClient', () => {
  const target = { username: 'postgres', host: 'db.local', port: 5433, database: 'app' };

  it('names a credential by server id and target', () => {
    expect(credentialServiceKey('1b9d6bcd')).toBe('database:postgres:1b9d6bcd');
    expect(credentialAccount(target)).toBe('postgres@db.local:5433/app');
  });

  it('stores and reads a secret through its commands', async () => {
    await CredentialClient.store('database:postgres:x', 'postgres@db.local:5433/app', 'pw');
    expect(bridge).toHaveBeenLastCalledWith('store_credential', {
      serviceKey: 'database:postgres:x',
      account: 'postgres@db.local:5433/app',
      secret: 'pw',
    });
    bridge.mockResolvedValue({ secret: 'pw' });
    await expect(CredentialClient.get('database:postgres:x')).resolves.toBe('pw');
    expect(bridge).toHaveBeenLastCalledWith('get_credential', {
      serviceKey: 'database:postgres:x',
    });
    bridge.mockResolvedValue({ deleted: true });
    await CredentialClient.remove('database:postgres:x');
    expect(bridge).toHaveBeenLastCalledWith('delete_credential', {
      serviceKey: 'database:postgres:x',
    });
  });

  it('tells the not-found failure from the host rejecting an unknown command', async () => {
    bridge.mockRejectedValue('Command get_credential not found');
    const failure = await CredentialClient.get('k').catch((e: unknown) => e);
    expect(isCredentialNotFound(failure)).toBe(false);
    expect(isCredentialNotFound({ code: 'NOT_FOUND', message: 'none' })).toBe(true);
  });

  it.each([
    ['a plain text', 'Password store unavailable: no bus', 'Password store unavailable: no bus'],
    [
      'the not-found object',
      { code: 'NOT_FOUND', message: 'No password stored' },
      'No password stored',
    ],
    ['an error object', new Error('boom'), 'boom'],
    ['anything else', 42, 'unknown failure'],
  ])('reads the reason of %s', (_, failure, reason) => {
    expect(credentialFailureText(failure)).toBe(reason);
  });
});
