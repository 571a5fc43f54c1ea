// @vitest-environment node
import type { languages } from 'monaco-editor';
import { describe, expect, it } from 'vitest';
import type { ColumnEntry, SchemaData } from '../stores/SchemaCacheStore';
import { SqlCompletionProvider, type CompletionModel } from './SqlCompletionProvider';

/** The editor library's item kinds, as numbers the stand-in makes up. */
const KIND = { Keyword: 17, Class: 5, Field: 3, Function: 1 } as const;
const monaco = { languages: { CompletionItemKind: KIND } } as never;

/** A text model stand-in: the document, and the cursor marked with "|". */
function modelAt(marked: string) {
  const cursor = marked.indexOf('|');
  const text = marked.replace('|', '');
  const before = text.slice(0, cursor).split('\n');
  const position = { lineNumber: before.length, column: before.at(-1)!.length + 1 };
  const model: CompletionModel = {
    getValue: () => text,
    getValueInRange: (r) => {
      const lines = text.split('\n');
      const head = lines.slice(r.startLineNumber - 1, r.endLineNumber);
      head[head.length - 1] = head[head.length - 1].slice(0, r.endColumn - 1);
      head[0] = head[0].slice(r.startColumn - 1);
      return head.join('\n');
    },
    getWordUntilPosition: (p) => {
      const line = text.split('\n')[p.lineNumber - 1].slice(0, p.column - 1);
      const word = /\w*$/.exec(line)![0];
      return { word, startColumn: p.column - word.length, endColumn: p.column };
    },
  };
  return { model, position };
}

const col = (columnName: string, extra: Partial<ColumnEntry> = {}): ColumnEntry => ({
  columnName,
  dataType: 'integer',
  isNullable: true,
  isPrimaryKey: false,
  ...extra,
});

function schemaWith(tables: Record<string, string[]>, columns: Record<string, ColumnEntry[]> = {}) {
  const data: SchemaData = {
    schemas: Object.keys(tables),
    tables: new Map(
      Object.entries(tables).map(([schemaName, names]) => [
        schemaName,
        names.map((tableName) => ({ schemaName, tableName, tableType: 'table' as const })),
      ]),
    ),
    columns: new Map(Object.entries(columns)),
    functions: [
      {
        schemaName: 'util',
        functionName: 'slugify',
        argumentTypes: ['text'],
        returnType: 'text',
        isAggregate: false,
      },
    ],
  };
  return data;
}

const EMPTY = schemaWith({});
EMPTY.functions = [];

function complete(marked: string, schema: SchemaData = EMPTY) {
  const { model, position } = modelAt(marked);
  const provider = new SqlCompletionProvider(monaco, () => schema);
  return (provider.provideCompletionItems(model, position) as languages.CompletionList).suggestions;
}

const labels = (items: languages.CompletionItem[]) => items.map((i) => i.label);
const kinds = (items: languages.CompletionItem[]) => [...new Set(items.map((i) => i.kind))];

const SHOP = schemaWith(
  { public: ['orders', 'customers'], sales: ['Invoices'] },
  {
    'public.orders': [col('id', { isNullable: false, isPrimaryKey: true }), col('total')],
    'public.customers': [col('name', { dataType: 'text' })],
    'sales.Invoices': [col('invoice_no')],
  },
);

describe('SqlCompletionProvider', () => {
  it('fits the editor library interface and triggers on "." and space', () => {
    const provider: languages.CompletionItemProvider = new SqlCompletionProvider(monaco);
    expect(provider.triggerCharacters).toEqual(['.', ' ']);
  });

  it('with nothing fetched offers the keywords, then built-in functions up to the cut', () => {
    const items = complete('|');
    expect(items).toHaveLength(100);
    expect(labels(items.slice(0, 3))).toEqual(['SELECT', 'FROM', 'WHERE']);
    expect(items[0]).toMatchObject({
      kind: KIND.Keyword,
      detail: 'SQL Keyword',
      insertText: 'SELECT',
      sortText: '0-0000',
      filterText: 'select',
    });
    expect(items[77]).toMatchObject({ label: 'COUNT', kind: KIND.Function, sortText: '2-0077' });
    const inFunction = complete('UPDATE t SET a = (|');
    expect(inFunction).toHaveLength(45);
    expect(inFunction.find((i) => i.label === 'NOW')).toMatchObject({
      detail: '() → timestamp',
      documentation: 'Current timestamp',
      insertText: 'NOW()',
    });
    expect(inFunction.find((i) => i.label === 'BOOL_OR')?.documentation).toBe('Aggregate function');
    expect(inFunction.find((i) => i.label === 'SUBSTRING')).toMatchObject({
      detail: '(text, start, length?) → text',
      documentation: 'Scalar function',
    });
  });

  it('after FROM offers tables first, inserting schema-qualified names outside public', () => {
    const items = complete('SELECT * FROM |', SHOP);
    expect(labels(items.slice(0, 4))).toEqual(['orders', 'customers', 'Invoices', 'SELECT']);
    expect(items[0]).toMatchObject({
      kind: KIND.Class,
      detail: 'public.orders',
      documentation: 'Table: table',
      insertText: 'orders',
      sortText: '0-0000',
    });
    expect(items[2]).toMatchObject({ insertText: 'sales."Invoices"', filterText: 'invoices' });
    expect(items[3]).toMatchObject({ kind: KIND.Keyword, sortText: '2-0003' });
    expect(items).toHaveLength(3 + 77);
  });

  it('filters by the typed word before the cut, and asks again as the word grows', () => {
    const many = schemaWith({
      public: [...Array.from({ length: 150 }, (_, i) => `t${i}`), 'zz_target'],
      zeta: ['omega'],
    });
    const list = (marked: string) => {
      const { model, position } = modelAt(marked);
      return new SqlCompletionProvider(monaco, () => many).provideCompletionItems(
        model,
        position,
      ) as languages.CompletionList;
    };
    expect(list('SELECT * FROM zz_t|')).toMatchObject({ incomplete: true });
    expect(labels(complete('SELECT * FROM zz_t|', many))).toEqual(['zz_target']);
    expect(labels(complete('SELECT * FROM OMEG|', many))).toEqual(['omega']);
    // those starting with the word first, then those holding its letters in order
    expect(labels(complete('SELECT * FROM t14|', many))).toEqual([
      't14',
      ...Array.from({ length: 10 }, (_, i) => `t14${i}`),
      ...['t104', 't114', 't124', 't134'],
    ]);
    const cut = complete('SELECT * FROM t|', many);
    expect(cut).toHaveLength(100);
    expect(kinds(cut)).toEqual([KIND.Class]);
    expect(cut.at(-1)).toMatchObject({ label: 't99', sortText: '0-0099' });
    expect(labels(complete('SELECT * FROM mg|', many))).toEqual(['omega']);

    const generic = complete(
      '|',
      schemaWith({ public: Array.from({ length: 30 }, (_, i) => `t${i}`) }),
    );
    expect(generic.slice(77).map((i) => [i.label, i.sortText?.slice(0, 2)])).toEqual(
      Array.from({ length: 23 }, (_, i) => [`t${i}`, '1-']),
    );
    const fewTables = complete('|', schemaWith({ public: ['a', 'b'] }));
    expect(fewTables.slice(77, 80).map((i) => i.label)).toEqual(['a', 'b', 'COUNT']);
    expect(fewTables[79].sortText).toBe('2-0079');
  });

  it('in a select list offers the columns of every table named, then functions, then keywords', () => {
    const items = complete('SELECT o.id, | FROM orders o JOIN customers c', SHOP);
    expect(labels(items.slice(0, 4))).toEqual(['id', 'total', 'name', 'COUNT']);
    expect(items[0]).toMatchObject({
      kind: KIND.Field,
      detail: 'integer NOT NULL',
      documentation: '🔑 Primary Key',
      insertText: 'id',
      sortText: '0-0000',
    });
    expect(items[1]).toMatchObject({ detail: 'integer', documentation: undefined });
    expect(items[3].sortText).toBe('1-0003');
    // built-ins first, then the server's own
    expect(items[3 + 45]).toMatchObject({
      label: 'slugify',
      detail: '(text) → text',
      documentation: 'util.slugify',
      insertText: 'slugify()',
    });
    expect(items[3 + 46]).toMatchObject({ label: 'SELECT', sortText: '2-0049' });
  });

  it.each([
    [
      'after WHERE x. every named table, not only x',
      'SELECT * FROM orders o JOIN sales.Invoices i WHERE o.|',
      ['id', 'total', 'invoice_no'],
    ],
    ['a table in another letter case has no columns', 'SELECT * FROM Orders WHERE |', []],
    ['a quoted table is not recognised', 'SELECT * FROM "orders" WHERE |', []],
    ['a schema in another letter case has no columns', 'SELECT * FROM Sales.Invoices WHERE |', []],
  ])('%s', (_, marked, expected) => {
    const items = complete(marked, SHOP);
    expect(items.filter((i) => i.kind === KIND.Field).map((i) => i.label)).toEqual(expected);
  });

  // The server folds unquoted names to lower case and refuses reserved words as names.
  const ODD = schemaWith(
    {
      public: ['Orders', 'plain_name', 'x y', 'it"s', 'user', 'values', '1st', 'a$b', '$x'],
      'My Schema': ['MixedCase', 'lower'],
      sales: [],
    },
    { 'public.plain_name': [col('CustomerId'), col('order'), col('id')] },
  );

  it.each([
    ['mixed case', 'Orders', '"Orders"'],
    ['blank', 'x y', '"x y"'],
    ['inner quote', 'it"s', '"it""s"'],
    ['reserved word', 'user', '"user"'],
    ['key word allowed as a name', 'values', 'values'],
    ['digit start', '1st', '"1st"'],
    ['dollar inside', 'a$b', 'a$b'],
    ['dollar start', '$x', '"$x"'],
    ['plain', 'plain_name', 'plain_name'],
    ['quoted schema and table', 'MixedCase', '"My Schema"."MixedCase"'],
    ['plain table in a quoted schema', 'lower', '"My Schema".lower'],
  ])('inserts a table name quoted as the server needs it: %s', (_, label, insertText) => {
    const item = complete('SELECT * FROM |', ODD).find((i) => i.label === label);
    expect(item).toMatchObject({ insertText, filterText: label.toLowerCase() });
  });

  it('inserts column names quoted as the server needs them, labelled plain', () => {
    const items = complete('SELECT id, | FROM plain_name', ODD).filter(
      (i) => i.kind === KIND.Field,
    );
    expect(items.map((i) => [i.label, i.insertText])).toEqual([
      ['CustomerId', '"CustomerId"'],
      ['order', '"order"'],
      ['id', 'id'],
    ]);
  });

  it.each([
    ['a quoted schema', 'SELECT * FROM "My Schema".|', ['MixedCase', 'lower']],
    ['a quoted schema and part of a table', 'SELECT * FROM "My Schema".Mi|', ['MixedCase']],
    ['a plain schema, folded to lower case', 'SELECT * FROM PUBLIC.plain|', ['plain_name']],
    ['a schema without tables', 'INSERT INTO sales.|', []],
  ])('after %s and a dot offers only its tables, inserted without it', (_, marked, expected) => {
    const items = complete(marked, ODD);
    expect(labels(items)).toEqual(expected);
    expect(items.map((i) => i.insertText)).toEqual(
      expected.map((name) => (name === 'MixedCase' ? '"MixedCase"' : name)),
    );
  });

  // The editor closes a typed quote at once: the typed quotes give way to the name's own.
  it.each([
    ['a table, its quote closed', 'SELECT * FROM "Ord|"', 'Orders', '"Orders"', [15, 20]],
    ['a table, its quote open', 'SELECT * FROM "Ord|', 'Orders', '"Orders"', [15, 19]],
    ['a plain table', 'SELECT * FROM "plain|"', 'plain_name', 'plain_name', [15, 22]],
    [
      'a table after a schema',
      'SELECT * FROM "My Schema"."Mi|"',
      'MixedCase',
      '"MixedCase"',
      [27, 31],
    ],
    ['a column', 'SELECT "Cust|" FROM plain_name', 'CustomerId', '"CustomerId"', [8, 14]],
  ])('after a typed opening quote replaces it: %s', (_, marked, label, insertText, columns) => {
    const items = complete(marked, ODD);
    const item = items.find((i) => i.label === label);
    expect(item).toMatchObject({ insertText, filterText: `"${label.toLowerCase()}` });
    const [startColumn, endColumn] = columns;
    expect(item!.range).toMatchObject({ startColumn, endColumn });
  });

  it('a word and a dot that name no known schema keep the usual context', () => {
    const items = complete('SELECT EXTRACT(year FROM t.|', ODD);
    expect(kinds(items)).toEqual([KIND.Function]);
  });

  it('replaces the typed part of the word, on the cursor line', () => {
    const items = complete('SELECT *\nFROM ord|', SHOP);
    expect(items[0].range).toEqual({
      startLineNumber: 2,
      startColumn: 6,
      endLineNumber: 2,
      endColumn: 9,
    });
  });
});
