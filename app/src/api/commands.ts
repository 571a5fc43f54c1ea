import { invoke } from './bridge';
import type {
  CancelQueryResponse,
  ConnectRequest,
  ConnectResponse,
  DisconnectResponse,
  ExecuteQueryResponse,
  FunctionSourceResponse,
  GetColumnsResponse,
  GetStatsResponse,
  GetTableDataRequest,
  GetTableDataResponse,
  ListFunctionsResponse,
  ListIndexesResponse,
  ListSchemaColumnsResponse,
  ListSchemasResponse,
  ListTablesResponse,
  ListUsersResponse,
  TestConnectionResponse,
} from './types';

export { CLOSE_REQUEST_EVENT, closeWindow, invoke } from './bridge';

/**
 * The failure of a server's call that met its session ended by the server (a restart, a dropped
 * idle session). `message` is the call's own reason, with the server's when it gave one; the back
 * end then opened the session again, or says in `reopenError` why it could not. `transactionLost`:
 * the user's transaction block was open on the session, and the server rolled it back with it.
 */
export interface SessionLost {
  code: 'SESSION_LOST';
  message: string;
  reopened: boolean;
  reopenError?: string;
  transactionLost?: boolean;
}

function isSessionLost(failure: unknown): failure is SessionLost {
  return (
    typeof failure === 'object' &&
    failure !== null &&
    (failure as { code?: unknown }).code === 'SESSION_LOST' &&
    typeof (failure as { message?: unknown }).message === 'string'
  );
}

/** Told of every call of a server's session: whether it found the session lost or was answered. */
export interface SessionListener {
  lost(serverId: string, loss: SessionLost): void;
  answered(serverId: string): void;
}

const sessionListeners = new Set<SessionListener>();

/** Registers a listener for the session reports of every server's calls; returns its removal. */
export function listenToSessions(listener: SessionListener): () => void {
  sessionListeners.add(listener);
  return () => {
    sessionListeners.delete(listener);
  };
}

/** Drops members whose value is absent, so they are not sent at all. */
export function withoutAbsent<T extends object>(record: T): Partial<T> {
  const out: Partial<T> = {};
  for (const key of Object.keys(record) as (keyof T)[]) {
    if (record[key] !== undefined) out[key] = record[key];
  }
  return out;
}

function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  return invoke<T>(command, withoutAbsent(args));
}

/**
 * A call of one server's session. Whether the session was lost or answered goes to the session
 * listeners; a lost session's failure reaches the caller as its plain text, as every failure does.
 * `answeredBySession` tells an answer that never reached the session (a run cancelled while it
 * waited its turn).
 */
async function onServer<T>(
  serverId: string,
  command: string,
  args: Record<string, unknown>,
  answeredBySession: (answer: T) => boolean = () => true,
): Promise<T> {
  let answer: T;
  try {
    answer = await call<T>(command, { ...args, serverId });
  } catch (failure) {
    if (!isSessionLost(failure)) throw failure;
    for (const listener of sessionListeners) listener.lost(serverId, failure);
    throw failure.message;
  }
  if (answeredBySession(answer)) {
    for (const listener of sessionListeners) listener.answered(serverId);
  }
  return answer;
}

export function connect(request: ConnectRequest): Promise<ConnectResponse> {
  return call('db_connect', { request: withoutAbsent(request) });
}

export function disconnect(serverId: string): Promise<DisconnectResponse> {
  return call('db_disconnect', { serverId });
}

export function testConnection(
  request: Omit<ConnectRequest, 'serverId'>,
): Promise<TestConnectionResponse> {
  const { host, port, username, password, database, sslMode } = request;
  return call('db_test_connection', {
    request: withoutAbsent({ host, port, username, password, database, sslMode }),
  });
}

export function listSchemas(serverId: string): Promise<ListSchemasResponse> {
  return onServer(serverId, 'db_list_schemas', {});
}

export function listTables(schemaName: string, serverId: string): Promise<ListTablesResponse> {
  return onServer(serverId, 'db_list_tables', { schemaName });
}

/** Every table of one schema with its columns, in one round trip (the schema cache's command). */
export function listSchemaColumns(
  schemaName: string,
  serverId: string,
): Promise<ListSchemaColumnsResponse> {
  return onServer(serverId, 'db_list_schema_columns', { schemaName });
}

export function getTableColumns(
  schemaName: string,
  tableName: string,
  serverId: string,
): Promise<GetColumnsResponse> {
  return onServer(serverId, 'db_get_table_columns', { schemaName, tableName });
}

export function getTableData(
  request: GetTableDataRequest,
  serverId: string,
): Promise<GetTableDataResponse> {
  return onServer(serverId, 'db_get_table_data', { request: withoutAbsent(request) });
}

/** `executionId`, made by the caller, lets it cancel the statement while it runs. */
export function executeQuery(
  sql: string,
  limit: number | undefined,
  serverId: string,
  executionId?: string,
): Promise<ExecuteQueryResponse> {
  return onServer<ExecuteQueryResponse>(
    serverId,
    'db_execute_query',
    { sql, limit, executionId },
    (answer) => answer.status !== 'cancelled',
  );
}

export function cancelQuery(executionId: string): Promise<CancelQueryResponse> {
  return call('db_cancel_query', { executionId });
}

export function listUsers(serverId: string): Promise<ListUsersResponse> {
  return onServer(serverId, 'db_list_users', {});
}

export function listFunctions(
  schemaName: string | undefined,
  serverId: string,
): Promise<ListFunctionsResponse> {
  return onServer(serverId, 'db_list_functions', { schemaName });
}

/** `oid` names the routine; `args` is the argument list as the catalogue listing gave it. */
export function getFunctionSource(
  schemaName: string,
  functionName: string,
  args: string,
  oid: number,
  serverId: string,
): Promise<FunctionSourceResponse> {
  return onServer(serverId, 'db_get_function_source', {
    schemaName,
    functionName,
    arguments: args,
    oid,
  });
}

export function listIndexes(
  schemaName: string | undefined,
  tableName: string | undefined,
  serverId: string,
): Promise<ListIndexesResponse> {
  return onServer(serverId, 'db_list_indexes', { schemaName, tableName });
}

export function getStats(serverId: string): Promise<GetStatsResponse> {
  return onServer(serverId, 'db_get_stats', {});
}
