import { describe, expect, it } from 'vitest';
import {
  declaredVersion,
  packColumns,
  readRecord,
  toRecord,
  unpackColumns,
  type ColumnEntry,
  type SchemaData,
} from './schemaCacheRecord';

const column = (columnName: string, dataType: string, isNullable = true, isPrimaryKey = false) => ({
  columnName,
  dataType,
  isNullable,
  isPrimaryKey,
});

describe('packed columns', () => {
  // Many types, so that places and codes take more than one base-36 digit.
  const types = Array.from({ length: 40 }, (_, i) => `type_${i}`);
  const place = (dataType: string) => types.indexOf(dataType);

  it.each<[string, ColumnEntry[]]>([
    ['no columns', []],
    [
      'every flag',
      [
        column('id', 'type_0', false, true),
        column('a', 'type_1', true, false),
        column('b', 'type_2', true, true),
        column('c', 'type_3', false, false),
      ],
    ],
    [
      'names holding the separators and digits',
      [column('a,b', 'type_1'), column('12,3,', 'type_2'), column(',', 'type_3')],
    ],
    ['a name longer than 35', [column('x'.repeat(100), 'type_39', false, true)]],
    ['letters beyond ASCII', [column('größe', 'type_5'), column('😀 face', 'type_6')]],
  ])('%s survive packing', (_, columns) => {
    const listed = columns.map((c) => ({ ...c, name: c.columnName }));
    expect(unpackColumns(packColumns(listed, place), types)).toEqual(columns);
  });

  it.each([
    ['cut inside a name', '2,5,id'],
    ['without its length', '2'],
    ['a length that is not a number', '2,?,id'],
    ['a negative length', '2,-1,'],
    ['a code that is not a number', ',2,id'],
    ['a type past the list', `${(40 * 4).toString(36)},2,id`],
  ])('a text %s reads as damaged', (_, packed) => {
    expect(unpackColumns(packed, types)).toBeNull();
  });
});

describe('schema cache record', () => {
  const data: SchemaData = {
    schemas: ['public', 'Sales'],
    tables: new Map([
      ['public', [{ schemaName: 'public', tableName: 'users', tableType: 'table' as const }]],
      [
        'Sales',
        [
          { schemaName: 'Sales', tableName: 'Orders', tableType: 'table' as const },
          { schemaName: 'Sales', tableName: 'empty', tableType: 'table' as const },
        ],
      ],
    ]),
    columns: new Map([
      ['public.users', [column('id', 'integer', false, true), column('name', 'text')]],
      ['Sales.Orders', [column('id', 'integer', false, true), column('note', 'text')]],
    ]),
    functions: [
      {
        schemaName: 'public',
        functionName: 'f',
        argumentTypes: ['integer'],
        returnType: 'void',
        isAggregate: false,
      },
    ],
  };
  const refreshed = new Date('2026-12-17T08:00:00.000Z');
  const saved = () =>
    JSON.parse(JSON.stringify(toRecord('k', data, refreshed))) as Record<string, unknown>;

  it('reads back what it saved; each data type is written once', () => {
    const record = saved();
    expect(record.types).toEqual(['integer', 'text']);
    const read = readRecord(record)!;
    expect(read.lastRefreshed).toEqual(refreshed);
    expect(read.schemas).toEqual(data.schemas);
    expect(read.tables).toEqual(data.tables);
    expect(read.functions).toEqual(data.functions);
    for (const table of ['public.users', 'Sales.Orders']) {
      expect(read.columns.get(table), table).toEqual(data.columns.get(table));
    }
    expect(read.columns.get('Sales.empty')).toEqual([]);
    expect(read.columns.get('sales.orders')).toBeUndefined();
    expect(read.columns.size).toBe(3);
  });

  it('a damaged column text costs that table its columns, not the record', () => {
    const record = saved();
    (record.columns as Record<string, string[]>).Sales[0] = '0,9,id';
    const read = readRecord(record)!;
    expect(read.columns.get('Sales.Orders')).toEqual([]);
    expect(read.columns.get('public.users')).toEqual(data.columns.get('public.users'));
  });

  it.each([
    ['{"version":3,"lastRefreshed":""}', 3],
    ['{"version":12}', 12],
    [JSON.stringify({ connectionKey: 'k', version: 2 }), null],
    ['{"version":"3"}', null],
    ['not a record', null],
  ])('%s declares version %s at its start', (text, version) => {
    expect(declaredVersion(text)).toBe(version);
  });
});
