// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { nodeIds } from '../../nodeIds';
import type { TabInfo } from '../../types';
import { functionViewProps, indexViewProps, roleViewProps, tableViewProps } from './tabViewProps';

const tab = (nodeId: string, metadata?: Record<string, unknown>, title = 'title'): TabInfo => ({
  id: 'tab-1',
  nodeId,
  title,
  icon: 'table',
  type: 'table',
  serverId: 'sid',
  isDirty: false,
  closable: true,
  metadata,
});

describe('tableViewProps', () => {
  it.each([
    ['plain names', 'public', 'orders'],
    ['names holding colons and percent signs', 'my:schema', 'odd:na%3Ame'],
  ])('reads back %s from the node id', (_, schemaName, tableName) => {
    const t = tab(nodeIds.table('sid', schemaName, tableName), {});
    expect(tableViewProps(t)).toEqual({ schemaName, tableName, serverId: 'sid' });
  });

  it('gives empty names for an id that lacks them', () => {
    expect(tableViewProps(tab('table:sid'))).toEqual({
      schemaName: '',
      tableName: '',
      serverId: 'sid',
    });
  });
});

describe('detail view props', () => {
  it('falls back per field when the metadata lacks it', () => {
    expect(functionViewProps(tab('function:sid:public:f:0', undefined, 'f()'))).toEqual({
      serverId: 'sid',
      schemaName: '',
      functionName: 'f()',
      args: '',
      returnType: 'unknown',
    });
    expect(indexViewProps(tab('index:sid:public:i', {}, 'i'))).toEqual({
      schemaName: '',
      tableName: '',
      indexName: 'i',
      columns: [],
      isUnique: false,
      isPrimary: false,
    });
  });

  it.each([
    [{}, true],
    [{ canLogin: true }, true],
    [{ canLogin: false }, false],
  ])('a role with metadata %j can log in: %s', (metadata, canLogin) => {
    expect(roleViewProps(tab('user:sid:r', metadata, 'r'))).toMatchObject({
      userName: 'r',
      canLogin,
    });
  });
});
