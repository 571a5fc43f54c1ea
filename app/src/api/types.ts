// Records exchanged with the back end; field names are the wire names.

export type SslMode = 'disable' | 'prefer' | 'require';

export interface ConnectRequest {
  host: string;
  port: number;
  username: string;
  password: string;
  database: string;
  sslMode: SslMode;
  serverId?: string;
}

export interface ConnectResponse {
  success: boolean;
  connectionId: string;
  serverVersion: string;
  error?: string;
}

export interface TestConnectionResponse {
  success: boolean;
  latencyMs: number;
  error?: string;
}

export interface DisconnectResponse {
  success: boolean;
}

export interface DatabaseSchema {
  name: string;
  isSystem: boolean;
  tableCount: number;
}

export interface TableInfo {
  schemaName: string;
  tableName: string;
  estimatedRowCount: number;
  sizeBytes: number;
  hasOid: boolean;
  primaryKeyColumns: string[];
}

export interface ColumnInfo {
  name: string;
  dataType: string;
  isNullable: boolean;
  defaultValue?: string;
  isPrimaryKey: boolean;
  ordinalPosition: number;
}

export interface ColumnMeta {
  name: string;
  dataType: string;
  isNullable: boolean;
}

export type Row = Record<string, unknown>;

export interface QueryResult {
  executionId: string;
  columns: ColumnMeta[];
  rows: Row[];
  totalRowCount?: number;
  hasMore: boolean;
}

export interface DatabaseUser {
  name: string;
  isSuperuser: boolean;
  canLogin: boolean;
  canCreateDb: boolean;
  canCreateRole: boolean;
  memberOf: string[];
}

export interface DatabaseIndex {
  schemaName: string;
  tableName: string;
  indexName: string;
  columns: string[];
  isUnique: boolean;
  isPrimary: boolean;
  sizeBytes: number;
  indexType: string;
}

export interface DatabaseStats {
  databaseName: string;
  sizeBytes: number;
  tableCount: number;
  indexCount: number;
  activeConnections: number;
  maxConnections: number;
  postgresVersion: string;
}

export interface DatabaseFunction {
  schemaName: string;
  functionName: string;
  arguments: string;
  returnType: string;
  language: string;
  /** The routine's identity, which no setting of the session changes. */
  oid: number;
  source?: string;
}

export interface GetTableDataRequest {
  schemaName: string;
  tableName: string;
  limit: number;
  offset: number;
  orderBy?: string;
  orderDir?: string;
}

export interface ListSchemasResponse {
  schemas: DatabaseSchema[];
}

export interface ListTablesResponse {
  tables: TableInfo[];
}

/** One table of a schema with its columns. */
export interface TableColumns {
  tableName: string;
  columns: ColumnInfo[];
}

export interface ListSchemaColumnsResponse {
  tables: TableColumns[];
}

export interface GetColumnsResponse {
  columns: ColumnInfo[];
  primaryKeyColumns: string[];
}

export interface GetTableDataResponse {
  columns: ColumnMeta[];
  rows: Row[];
  totalCount: number;
  hasMore: boolean;
}

export type QueryStatus = 'completed' | 'cancelled' | 'error';

/** A notice or warning the server sent while a statement ran. */
export interface ServerNotice {
  /** The severity as the server names it in any language: "WARNING", "NOTICE", "INFO", "LOG", "DEBUG". */
  severity: string;
  message: string;
  detail?: string;
  hint?: string;
}

export interface ExecuteQueryResponse {
  executionId: string;
  status: QueryStatus;
  result?: QueryResult;
  rowsAffected?: number;
  /** The server's command tag of a completed statement: "SELECT 3", "COMMIT", "ROLLBACK". */
  commandTag?: string;
  executionTimeMs: number;
  error?: string;
  /** What the server said while the statement ran, in order; absent when it said nothing. */
  notices?: ServerNotice[];
  /** Notices that came after the kept ones and were only counted. */
  noticesDropped?: number;
  /**
   * Where the server's session stands towards a transaction block after the statement; absent
   * when that is not known (a cancelled statement).
   */
  transactionStatus?: TransactionStatus;
}

/** A session outside a transaction block, inside one, or inside one that has failed. */
export type TransactionStatus = 'idle' | 'inTransaction' | 'failed';

export interface CancelQueryResponse {
  success: boolean;
  message: string;
}

export interface ListUsersResponse {
  users: DatabaseUser[];
}

export interface ListFunctionsResponse {
  functions: DatabaseFunction[];
}

export interface ListIndexesResponse {
  indexes: DatabaseIndex[];
}

export interface GetStatsResponse {
  stats: DatabaseStats;
}

/** Answer of the function-source look-up; an aggregate has no printable source. */
export interface FunctionSourceResponse {
  source: string;
  language: string;
  isAggregate: boolean;
}
