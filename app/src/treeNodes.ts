// The catalogue tree's node records: ids, labels, icons and what each kind carries.
import type {
  ColumnInfo,
  DatabaseFunction,
  DatabaseIndex,
  DatabaseSchema,
  DatabaseUser,
  TableInfo,
} from './api/types';
import { hashArguments, nodeIds } from './nodeIds';
import type {
  ConnectionStatus,
  QueryDocument,
  SchemaCategoryKind,
  ServerConfig,
  TreeNodeOf,
} from './types';

export const SCHEMA_CATEGORIES: { kind: SchemaCategoryKind; label: string; icon: string }[] = [
  { kind: 'tables', label: 'Tables', icon: 'table' },
  { kind: 'views', label: 'Views', icon: 'eye' },
  { kind: 'functions', label: 'Functions', icon: 'function-square' },
  { kind: 'indexes', label: 'Indexes', icon: 'list-ordered' },
];

/** "Label (n)", or "Label (leer)" for none. */
export function categoryLabel(label: string, count: number): string {
  return `${label} ${count === 0 ? '(leer)' : `(${count})`}`;
}

export function serverNode(
  server: ServerConfig,
  status: ConnectionStatus | undefined,
): TreeNodeOf<'server'> {
  const isConnected = status === 'connected';
  return {
    id: nodeIds.server(server.id),
    type: 'server',
    name: server.name,
    parentId: null,
    hasChildren: isConnected,
    icon: 'database',
    serverId: server.id,
    isConnected,
  };
}

export function queryEditorNode(
  serverId: string,
  queryCount: number,
  maxQueries: number,
): TreeNodeOf<'queryEditor'> {
  return {
    id: nodeIds.queryEditor(serverId),
    type: 'queryEditor',
    name: `Query Editor (${queryCount}/${maxQueries})`,
    parentId: nodeIds.server(serverId),
    hasChildren: true,
    icon: 'terminal-square',
    serverId,
    queryCount,
    maxQueries,
  };
}

export function schemasCategoryNode(serverId: string, count: number): TreeNodeOf<'category'> {
  return {
    id: nodeIds.schemas(serverId),
    type: 'category',
    // The schemas category shows its number for 0 too.
    name: `Schemas (${count})`,
    parentId: nodeIds.server(serverId),
    hasChildren: count > 0,
    icon: 'folder-tree',
    serverId,
    category: 'schemas',
    itemCount: count,
  };
}

export function usersCategoryNode(serverId: string, count: number): TreeNodeOf<'category'> {
  return {
    id: nodeIds.users(serverId),
    type: 'category',
    name: categoryLabel('Users', count),
    parentId: nodeIds.server(serverId),
    hasChildren: count > 0,
    icon: 'users',
    serverId,
    category: 'users',
    itemCount: count,
  };
}

export function schemaNode(serverId: string, schema: DatabaseSchema): TreeNodeOf<'schema'> {
  return {
    id: nodeIds.schema(serverId, schema.name),
    type: 'schema',
    name: schema.name,
    parentId: nodeIds.schemas(serverId),
    hasChildren: true,
    icon: 'folder',
    serverId,
    schemaName: schema.name,
  };
}

/** The four categories under a schema, with the counts of the schema's fetch. */
export function schemaCategoryNodes(
  serverId: string,
  schemaName: string,
  counts: Record<SchemaCategoryKind, number>,
): TreeNodeOf<'category'>[] {
  return SCHEMA_CATEGORIES.map(({ kind, label, icon }) => ({
    id: nodeIds.category(serverId, schemaName, kind),
    type: 'category',
    name: categoryLabel(label, counts[kind]),
    parentId: nodeIds.schema(serverId, schemaName),
    hasChildren: counts[kind] > 0,
    icon,
    serverId,
    schemaName,
    category: kind,
    itemCount: counts[kind],
  }));
}

export function tableNode(serverId: string, table: TableInfo): TreeNodeOf<'table'> {
  return {
    id: nodeIds.table(serverId, table.schemaName, table.tableName),
    type: 'table',
    name: table.tableName,
    parentId: nodeIds.category(serverId, table.schemaName, 'tables'),
    hasChildren: true,
    icon: 'table',
    serverId,
    rowCount: table.estimatedRowCount,
    target: {
      type: 'table',
      serverId,
      schemaName: table.schemaName,
      tableName: table.tableName,
    },
  };
}

export function columnNode(
  serverId: string,
  schemaName: string,
  tableName: string,
  column: ColumnInfo,
): TreeNodeOf<'column'> {
  return {
    id: nodeIds.column(serverId, schemaName, tableName, column.name),
    type: 'column',
    name: `${column.name}: ${column.dataType}${column.isPrimaryKey ? ' (PK)' : ''}`,
    parentId: nodeIds.table(serverId, schemaName, tableName),
    hasChildren: false,
    icon: 'columns',
    serverId,
    isPrimaryKey: column.isPrimaryKey,
  };
}

export function functionNode(
  serverId: string,
  schemaName: string,
  fn: DatabaseFunction,
): TreeNodeOf<'function'> {
  return {
    id: nodeIds.function(serverId, schemaName, fn.functionName, hashArguments(fn.arguments)),
    type: 'function',
    name: `${fn.functionName}(${fn.arguments})`,
    parentId: nodeIds.category(serverId, schemaName, 'functions'),
    hasChildren: false,
    icon: 'function-square',
    serverId,
    target: {
      type: 'function',
      serverId,
      schemaName,
      functionName: fn.functionName,
      args: fn.arguments,
      returnType: fn.returnType,
      oid: fn.oid,
    },
  };
}

export function indexNode(
  serverId: string,
  schemaName: string,
  index: DatabaseIndex,
): TreeNodeOf<'index'> {
  return {
    id: nodeIds.index(serverId, schemaName, index.indexName),
    type: 'index',
    name: index.indexName,
    parentId: nodeIds.category(serverId, schemaName, 'indexes'),
    hasChildren: false,
    icon: 'list-ordered',
    serverId,
    target: {
      type: 'index',
      serverId,
      schemaName,
      tableName: index.tableName,
      indexName: index.indexName,
      columns: index.columns,
      isUnique: index.isUnique,
      isPrimary: index.isPrimary,
    },
  };
}

export function userNode(serverId: string, user: DatabaseUser): TreeNodeOf<'user'> {
  return {
    id: nodeIds.user(serverId, user.name),
    type: 'user',
    name: user.name,
    parentId: nodeIds.users(serverId),
    hasChildren: false,
    icon: 'user',
    serverId,
    target: {
      type: 'user',
      serverId,
      userName: user.name,
      isSuperuser: user.isSuperuser,
      canLogin: user.canLogin,
      memberOf: user.memberOf,
    },
  };
}

export function queryNode(
  serverId: string,
  doc: QueryDocument,
  isDirty: boolean,
): TreeNodeOf<'query'> {
  return {
    id: nodeIds.query(serverId, doc.id),
    type: 'query',
    name: doc.name,
    parentId: nodeIds.queryEditor(serverId),
    hasChildren: false,
    icon: 'file-code',
    serverId,
    target: { type: 'query', serverId, queryId: doc.id },
    isDirty,
  };
}
