// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { TabTarget, TreeNodeData } from './types';
import { tableInfo } from './test/catalogue';
import {
  columnNode,
  functionNode,
  indexNode,
  queryNode,
  schemaNode,
  tableNode,
  userNode,
} from './treeNodes';

const serverId = 's1';

describe('tab targets of tree nodes', () => {
  it.each<[string, TreeNodeData, TabTarget | undefined]>([
    [
      'a table, names holding ":" and "%" kept whole',
      tableNode(serverId, tableInfo('my:schema', 'odd:na%3Ame')),
      { type: 'table', serverId, schemaName: 'my:schema', tableName: 'odd:na%3Ame' },
    ],
    [
      'a function',
      functionNode(serverId, 'public', {
        schemaName: 'public',
        functionName: 'add',
        arguments: 'a integer, b integer',
        returnType: 'integer',
        language: 'sql',
        oid: 16384,
      }),
      {
        type: 'function',
        serverId,
        schemaName: 'public',
        functionName: 'add',
        args: 'a integer, b integer',
        returnType: 'integer',
        oid: 16384,
      },
    ],
    [
      'an index',
      indexNode(serverId, 'public', {
        schemaName: 'public',
        tableName: 'orders',
        indexName: 'orders_pkey',
        columns: ['id'],
        isUnique: true,
        isPrimary: true,
        sizeBytes: 8192,
        indexType: 'btree',
      }),
      {
        type: 'index',
        serverId,
        schemaName: 'public',
        tableName: 'orders',
        indexName: 'orders_pkey',
        columns: ['id'],
        isUnique: true,
        isPrimary: true,
      },
    ],
    [
      'a role',
      userNode(serverId, {
        name: 'app',
        isSuperuser: false,
        canLogin: false,
        canCreateDb: true,
        canCreateRole: false,
        memberOf: ['readers'],
      }),
      {
        type: 'user',
        serverId,
        userName: 'app',
        isSuperuser: false,
        canLogin: false,
        memberOf: ['readers'],
      },
    ],
    [
      'a query document',
      queryNode(
        serverId,
        { id: 'q1', serverId, name: 'Query 1', text: '', createdAt: 0, lastModifiedAt: 0 },
        true,
      ),
      { type: 'query', serverId, queryId: 'q1' },
    ],
    [
      'no schema',
      schemaNode(serverId, { name: 'public', isSystem: false, tableCount: 1 }),
      undefined,
    ],
    [
      'no column',
      columnNode(serverId, 'public', 'orders', {
        name: 'id',
        dataType: 'integer',
        isNullable: false,
        isPrimaryKey: true,
        ordinalPosition: 1,
      }),
      undefined,
    ],
  ])('%s', (_, node, target) => {
    expect(node.target).toEqual(target);
  });
});
