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
  ListSchemasResponse,
  ListTablesResponse,
  ListUsersResponse,
  TestConnectionResponse,
} from './types';

export { invoke } from './bridge';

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
  return call('db_list_schemas', { serverId });
}

export function listTables(schemaName: string, serverId: string): Promise<ListTablesResponse> {
  return call('db_list_tables', { schemaName, serverId });
}

export function getTableColumns(
  schemaName: string,
  tableName: string,
  serverId: string,
): Promise<GetColumnsResponse> {
  return call('db_get_table_columns', { schemaName, tableName, serverId });
}

export function getTableData(
  request: GetTableDataRequest,
  serverId: string,
): Promise<GetTableDataResponse> {
  return call('db_get_table_data', { request: withoutAbsent(request), serverId });
}

/** `executionId`, made by the caller, lets it cancel the statement while it runs. */
export function executeQuery(
  sql: string,
  limit: number | undefined,
  serverId: string,
  executionId?: string,
): Promise<ExecuteQueryResponse> {
  return call('db_execute_query', { sql, limit, serverId, executionId });
}

export function cancelQuery(executionId: string): Promise<CancelQueryResponse> {
  return call('db_cancel_query', { executionId });
}

export function listUsers(serverId: string): Promise<ListUsersResponse> {
  return call('db_list_users', { serverId });
}

export function listFunctions(
  schemaName: string | undefined,
  serverId: string,
): Promise<ListFunctionsResponse> {
  return call('db_list_functions', { schemaName, serverId });
}

/** `args` is the argument list as the catalogue listing gave it, which tells overloads apart. */
export function getFunctionSource(
  schemaName: string,
  functionName: string,
  args: string,
  serverId: string,
): Promise<FunctionSourceResponse> {
  return call('db_get_function_source', { schemaName, functionName, arguments: args, serverId });
}

export function listIndexes(
  schemaName: string | undefined,
  tableName: string | undefined,
  serverId: string,
): Promise<ListIndexesResponse> {
  return call('db_list_indexes', { schemaName, tableName, serverId });
}

export function getStats(serverId: string): Promise<GetStatsResponse> {
  return call('db_get_stats', { serverId });
}
