// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AGGREGATE_FUNCTIONS, SCALAR_FUNCTIONS, SQL_KEYWORDS } from './builtins';
import { detectContext, extractTableAliases, schemaBeforeDot } from './context';

describe('detectContext', () => {
  it.each([
    ['SELECT * FROM ', 'AFTER_FROM'],
    ['select * from us', 'AFTER_FROM'],
    ['SELECT 1 AS datefrom ', 'AFTER_FROM'], // not bound to word starts
    ['SELECT * FROM a JOIN ', 'AFTER_JOIN'],
    ['INSERT INTO ', 'AFTER_INTO'],
    ['update ', 'AFTER_UPDATE'],
    ['SELECT a FROM t ORDER BY ', 'AFTER_ORDER_BY'],
    ['SELECT a FROM t o WHERE o.', 'AFTER_WHERE'],
    ['SELECT ', 'GENERIC'], // trimmed, nothing follows SELECT
    ['SELECT a', 'IN_SELECT'],
    ['select o.id, ', 'IN_SELECT'],
    ['SELECT count(', 'IN_SELECT'],
    ['SELECT 1 FROM t;\nSELECT max(', 'IN_FUNCTION'], // an earlier FROM ends IN_SELECT
    ['UPDATE t SET a = coalesce(b, ', 'IN_FUNCTION'],
    ['', 'GENERIC'],
    ['SELECT a FROM t ', 'GENERIC'],
  ])('%j is %s', (text, context) => {
    expect(detectContext(text)).toBe(context);
  });
});

describe('schemaBeforeDot', () => {
  it.each([
    ['SELECT * FROM "My Schema".', 'My Schema'],
    ['select * from "My Schema".Mix', 'My Schema'],
    ['UPDATE "say ""hi""".', 'say "hi"'],
    ['SELECT * FROM a JOIN Sales.inv', 'sales'], // unquoted, the server folds it
    ['INSERT INTO pay$2024.', 'pay$2024'],
    ['SELECT * FROM "My Schema"', undefined],
    ['SELECT * FROM sales', undefined],
    ['SELECT * FROM t WHERE t.', undefined],
    ['SELECT a.', undefined],
  ])('%j names %j', (text, schema) => {
    expect(schemaBeforeDot(text)).toBe(schema);
  });
});

describe('extractTableAliases', () => {
  it('keys tables by lower-case alias, defaulting schema and alias', () => {
    const aliases = extractTableAliases(
      'SELECT * FROM orders O JOIN sales.Customers AS c JOIN items WHERE 1=1',
    );
    expect([...aliases]).toEqual([
      ['o', { schema: 'public', table: 'orders' }],
      ['c', { schema: 'sales', table: 'Customers' }],
      ['where', { schema: 'public', table: 'items' }],
    ]);
  });

  it('a repeated alias takes the later table but keeps its place; quoted names are not seen', () => {
    const aliases = extractTableAliases(
      'SELECT 1 FROM a x JOIN b; SELECT 2 FROM c x; SELECT 3 FROM "Quoted" q',
    );
    expect([...aliases.keys()]).toEqual(['x', 'b']);
    expect(aliases.get('x')).toEqual({ schema: 'public', table: 'c' });
  });
});

describe('built-in lists', () => {
  it('hold 9 aggregates, 36 scalar functions and 77 keywords', () => {
    expect([AGGREGATE_FUNCTIONS.length, SCALAR_FUNCTIONS.length, SQL_KEYWORDS.length]).toEqual([
      9, 36, 77,
    ]);
    expect(new Set(SQL_KEYWORDS).size).toBe(77);
  });
});
