// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { tableInfo } from '../../test/catalogue';
import { tableNode } from '../../treeNodes';
import { insertStatement, selectStatement } from './statements';

const serverId = 's1';

describe('generated statements', () => {
  it.each([
    [
      'public',
      'orders',
      'SELECT * FROM "public"."orders" LIMIT 100;',
      'INSERT INTO "public"."orders" (column1, column2) VALUES (value1, value2);',
    ],
    [
      'my"schema',
      'a:b',
      'SELECT * FROM "my""schema"."a:b" LIMIT 100;',
      'INSERT INTO "my""schema"."a:b" (column1, column2) VALUES (value1, value2);',
    ],
  ])('for %s.%s', (schemaName, tableName, select, insert) => {
    const node = tableNode(serverId, tableInfo(schemaName, tableName));
    expect(selectStatement(node)).toBe(select);
    expect(insertStatement(node)).toBe(insert);
  });
});
