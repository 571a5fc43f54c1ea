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
  sid: string,
  queryCount: number,
  maxQueries: number,
): TreeNodeOf<'queryEditor'> {
  return {
    id: nodeIds.queryEditor(sid),
    type: 'queryEditor',
    name: `Query Editor (${queryCount}/${maxQueries})`,
    parentId: nodeIds.server(sid),
    hasChildren: true,
    icon: 'terminal-square',
    serverId: sid,
    queryCount,
    maxQueries,
  };
}

export function schemasCategoryNode(sid: string, count: number): TreeNodeOf<'category'> {
  return {
    id: nodeIds.schemas(sid),
    type: 'category',
    // The schemas category shows its number for 0 too.
    name: `Schemas (${count})`,
    parentId: nodeIds.server(sid),
    hasChildren: count > 0,
    icon: 'folder-tree',
    serverId: sid,
    category: 'schemas',
    itemCount: count,
  };
}

export function usersCategoryNode(sid: string, count: number): TreeNodeOf<'category'> {
  return {
    id: nodeIds.users(sid),
    type: 'category',
    name: categoryLabel('Users', count),
    parentId: nodeIds.server(sid),
    hasChildren: count > 0,
    icon: 'users',
    serverId: sid,
    category: 'users',
    itemCount: count,
  };
}

export function schemaNode(sid: string, schema: DatabaseSchema): TreeNodeOf<'schema'> {
  return {
    id: nodeIds.schema(sid, schema.name),
    type: 'schema',
    name: schema.name,
    parentId: nodeIds.schemas(sid),
    hasChildren: true,
    icon: 'folder',
    serverId: sid,
    schemaName: schema.name,
  };
}

/** The four categories under a schema, with the counts of the schema's fetch. */
export function schemaCategoryNodes(
  sid: string,
  schemaName: string,
  counts: Record<SchemaCategoryKind, number>,
): TreeNodeOf<'category'>[] {
  return SCHEMA_CATEGORIES.map(({ kind, label, icon }) => ({
    id: nodeIds.category(sid, schemaName, kind),
    type: 'category',
    name: categoryLabel(label, counts[kind]),
    parentId: nodeIds.schema(sid, schemaName),
    hasChildren: counts[kind] > 0,
    icon,
    serverId: sid,
    schemaName,
    category: kind,
    itemCount: counts[kind],
  }));
}

export function tableNode(sid: string, table: TableInfo): TreeNodeOf<'table'> {
  return {
    id: nodeIds.table(sid, table.schemaName, table.tableName),
    type: 'table',
    name: table.tableName,
    parentId: nodeIds.category(sid, table.schemaName, 'tables'),
    hasChildren: true,
    icon: 'table',
    serverId: sid,
    rowCount: table.estimatedRowCount,
    target: {
      type: 'table',
      serverId: sid,
      schemaName: table.schemaName,
      tableName: table.tableName,
    },
  };
}

export function columnNode(
  sid: string,
  schemaName: string,
  tableName: string,
  column: ColumnInfo,
): TreeNodeOf<'column'> {
  return {
    id: nodeIds.column(sid, schemaName, tableName, column.name),
    type: 'column',
    name: `${column.name}: ${column.dataType}${column.isPrimaryKey ? ' (PK)' : ''}`,
    parentId: nodeIds.table(sid, schemaName, tableName),
    hasChildren: false,
    icon: 'columns',
    serverId: sid,
    isPrimaryKey: column.isPrimaryKey,
  };
}

export function functionNode(
  sid: string,
  schemaName: string,
  fn: DatabaseFunction,
): TreeNodeOf<'function'> {
  return {
    id: nodeIds.function(sid, schemaName, fn.functionName, hashArguments(fn.arguments)),
    type: 'function',
    name: `${fn.functionName}(${fn.arguments})`,
    parentId: nodeIds.category(sid, schemaName, 'functions'),
    hasChildren: false,
    icon: 'function-square',
    serverId: sid,
    target: {
      type: 'function',
      serverId: sid,
      schemaName,
      functionName: fn.functionName,
      args: fn.arguments,
      returnType: fn.returnType,
    },
  };
}

export function indexNode(
  sid: string,
  schemaName: string,
  index: DatabaseIndex,
): TreeNodeOf<'index'> {
  return {
    id: nodeIds.index(sid, schemaName, index.indexName),
    type: 'index',
    name: index.indexName,
    parentId: nodeIds.category(sid, schemaName, 'indexes'),
    hasChildren: false,
    icon: 'list-ordered',
    serverId: sid,
    target: {
      type: 'index',
      serverId: sid,
      schemaName,
      tableName: index.tableName,
      indexName: index.indexName,
      columns: index.columns,
      isUnique: index.isUnique,
      isPrimary: index.isPrimary,
    },
  };
}

export function userNode(sid: string, user: DatabaseUser): TreeNodeOf<'user'> {
  return {
    id: nodeIds.user(sid, user.name),
    type: 'user',
    name: user.name,
    parentId: nodeIds.users(sid),
    hasChildren: false,
    icon: 'user',
    serverId: sid,
    target: {
      type: 'user',
      serverId: sid,
      userName: user.name,
      isSuperuser: user.isSuperuser,
      canLogin: user.canLogin,
      memberOf: user.memberOf,
    },
  };
}

export function queryNode(sid: string, doc: QueryDocument, isDirty: boolean): TreeNodeOf<'query'> {
  return {
    id: nodeIds.query(sid, doc.id),
    type: 'query',
    name: doc.name,
    parentId: nodeIds.queryEditor(sid),
    hasChildren: false,
    icon: 'file-code',
    serverId: sid,
    target: { type: 'query', serverId: sid, queryId: doc.id },
    isDirty,
  };
}
