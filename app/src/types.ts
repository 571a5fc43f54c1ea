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
}

/** One open tab. */
export interface TabInfo {
  id: string;
  nodeId: string;
  title: string;
  icon: string;
  type: string;
  serverId: string;
  isDirty: boolean;
  closable: boolean;
  metadata?: Record<string, unknown>;
}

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
