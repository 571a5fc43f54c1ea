import type { QueryResult, SslMode } from './api/types';

/** One saved server. Never holds a password. */
export interface ServerConfig {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  database: string;
  sslMode: SslMode;
  hasStoredCredential?: boolean;
  createdAt: string;
}

export type ConnectionStatus = 'connecting' | 'connected' | 'disconnected' | 'error';

/** One server's connection state; memory only. */
export interface ConnectionState {
  serverId: string;
  status: ConnectionStatus;
  errorMessage?: string;
  connectedAt?: string;
}

export type TreeNodeType =
  | 'server'
  | 'queryEditor'
  | 'category'
  | 'schema'
  | 'table'
  | 'column'
  | 'function'
  | 'index'
  | 'user'
  | 'query';

/** One catalogue tree node; the id is a colon-joined typed path. */
export interface TreeNodeData {
  id: string;
  type: TreeNodeType;
  name: string;
  parentId: string | null;
  hasChildren: boolean;
  icon: string;
  metadata?: Record<string, unknown>;
  /** What a tab opened from this node shows; only nodes that open a tab carry one. */
  target?: TabTarget;
}

export interface TableTarget {
  serverId: string;
  schemaName: string;
  tableName: string;
}

export interface FunctionTarget {
  serverId: string;
  schemaName: string;
  functionName: string;
  args: string;
  returnType: string;
}

export interface RoleTarget {
  serverId: string;
  userName: string;
  isSuperuser: boolean;
  canLogin: boolean;
  memberOf: string[];
}

export interface IndexTarget {
  serverId: string;
  schemaName: string;
  tableName: string;
  indexName: string;
  columns: string[];
  isUnique: boolean;
  isPrimary: boolean;
}

export interface QueryTarget {
  serverId: string;
  queryId: string;
}

/** What a tab shows, by kind: built once, from the catalogue's answer, when its node is made. */
export type TabTarget =
  | ({ type: 'table' } & TableTarget)
  | ({ type: 'function' } & FunctionTarget)
  | ({ type: 'user' } & RoleTarget)
  | ({ type: 'index' } & IndexTarget)
  | ({ type: 'query' } & QueryTarget)
  | { type: 'server'; serverId: string };

export type TabType = TabTarget['type'];

/** One open tab: its place in the strip, and the target its view shows. */
export type TabInfo = {
  id: string;
  nodeId: string;
  title: string;
  icon: string;
  isDirty: boolean;
  closable: boolean;
} & TabTarget;

/** The last completed run of a query tab. */
export interface TabQueryData {
  tabId: string;
  results: QueryResult;
  executionTimeMs: number;
  executedAt: number;
}

/** One query document of a server; memory only. */
export interface QueryDocument {
  id: string;
  serverId: string;
  name: string;
  text: string;
  createdAt: number;
  lastModifiedAt: number;
}
