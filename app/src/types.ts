import type { QueryResult, ServerNotice, SslMode } from './api/types';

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
  /**
   * The server ended the session and the back end could not open it again yet: a later call that
   * succeeds brings the server back without a Connect.
   */
  lost?: boolean;
}

/** The kinds of category under a schema, in the order they are listed. */
export type SchemaCategoryKind = 'tables' | 'views' | 'functions' | 'indexes';

/** What every catalogue node has; the id is a colon-joined typed path, for identity only. */
interface TreeNodeBase {
  id: string;
  name: string;
  parentId: string | null;
  hasChildren: boolean;
  icon: string;
  /** The server the node belongs to. */
  serverId: string;
}

/** A node that opens no tab. */
type NoTarget = { target?: undefined };

type TargetOf<K extends TabTarget['type']> = Extract<TabTarget, { type: K }>;

/**
 * One catalogue tree node, by kind, with what its row and its fetches need. Nodes that open a tab
 * carry the tab's target, built once from the catalogue's answer.
 */
export type TreeNodeData = TreeNodeBase &
  (
    | ({ type: 'server'; isConnected: boolean } & NoTarget)
    | ({ type: 'queryEditor'; queryCount: number; maxQueries: number } & NoTarget)
    // A category lists a server's schemas or users, or one kind of a schema's objects.
    | ({ type: 'category'; category: 'schemas' | 'users'; itemCount: number } & NoTarget)
    | ({
        type: 'category';
        category: SchemaCategoryKind;
        schemaName: string;
        itemCount: number;
      } & NoTarget)
    | ({ type: 'schema'; schemaName: string } & NoTarget)
    | { type: 'table'; target: TargetOf<'table'>; rowCount: number }
    | ({ type: 'column'; isPrimaryKey: boolean } & NoTarget)
    | { type: 'function'; target: TargetOf<'function'> }
    | { type: 'index'; target: TargetOf<'index'> }
    | { type: 'user'; target: TargetOf<'user'> }
    | { type: 'query'; target: TargetOf<'query'>; isDirty: boolean }
  );

export type TreeNodeType = TreeNodeData['type'];

/** The node of one kind. */
export type TreeNodeOf<K extends TreeNodeType> = Extract<TreeNodeData, { type: K }>;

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
  /** Finds the routine again whatever the user set in the session since the tree listed it. */
  oid: number;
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

/** What opening a tab reads of a tree node. */
export interface TabSource {
  id: string;
  name: string;
  icon: string;
  target?: TabTarget;
}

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
  /** The rows a data change wrote, when the statement was one. */
  rowsAffected?: number;
  /** The statement was to end the transaction, and the server rolled it back instead. */
  rolledBack?: boolean;
  /** What the server said while the statement ran, in order. */
  notices?: ServerNotice[];
  /** Notices past the kept ones, only counted. */
  noticesDropped?: number;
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
