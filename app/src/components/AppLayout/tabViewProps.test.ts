// @vitest-environment node
import { describe, expect, it } from 'vitest';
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
    [
      'a colon in the names is kept',
      tab('table:sid:my:schema:odd:name', { schemaName: 'my:schema', tableName: 'odd:name' }),
      ['my:schema', 'odd:name'],
    ],
    [
      'plain names',
      tab('table:sid:public:orders', { schemaName: 'public', tableName: 'orders' }),
      ['public', 'orders'],
    ],
    ['no metadata: the id segments', tab('table:sid:public:orders'), ['public', 'orders']],
    [
      'metadata lacks one name',
      tab('table:sid:public:orders', { schemaName: 'sales' }),
      ['sales', 'orders'],
    ],
    ['short id, no metadata', tab('table:sid'), ['', '']],
  ])('%s', (_, t, [schemaName, tableName]) => {
    expect(tableViewProps(t)).toEqual({ schemaName, tableName, serverId: 'sid' });
  });
});

describe('detail view props', () => {
  it('falls back per field when the metadata lacks it', () => {
    expect(functionViewProps(tab('function:sid:public:f:0', undefined, 'f()'))).toEqual({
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
