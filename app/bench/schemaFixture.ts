// A catalogue the size of the largest one completion is asked to serve: 10,000 tables of 20
// columns in 50 schemas, shaped like the back end's answers for the catalogue benchmark's database.
import type { ColumnEntry, SchemaData, TableEntry } from '../src/stores/SchemaCacheStore';

export const SCHEMAS = 50;
export const TABLES = 10_000;
export const COLUMNS = 20;

const TYPES = [
  'bigint',
  'text',
  'character varying',
  'numeric',
  'timestamp with time zone',
  'boolean',
];

export function largeSchema(): SchemaData {
  const schemas = Array.from({ length: SCHEMAS }, (_, s) => `s${String(s + 1).padStart(2, '0')}`);
  const tables = new Map<string, TableEntry[]>();
  const columns = new Map<string, ColumnEntry[]>();
  const perSchema = TABLES / SCHEMAS;
  for (const schemaName of schemas) {
    const list: TableEntry[] = [];
    for (let t = 0; t < perSchema; t++) {
      const tableName = `t${String(t).padStart(4, '0')}`;
      list.push({ schemaName, tableName, tableType: 'table' });
      columns.set(
        `${schemaName}.${tableName}`,
        Array.from({ length: COLUMNS }, (_, c) => ({
          columnName: c === 0 ? 'id' : `c${String(c).padStart(2, '0')}`,
          dataType: c === 0 ? 'integer' : TYPES[c % TYPES.length],
          isNullable: c !== 0,
          isPrimaryKey: c === 0,
        })),
      );
    }
    tables.set(schemaName, list);
  }
  const functions = Array.from({ length: 500 }, (_, f) => ({
    schemaName: 's01',
    functionName: `fn_${f}`,
    argumentTypes: ['integer', 'text'],
    returnType: 'void',
    isAggregate: false,
  }));
  return { schemas, tables, columns, functions };
}

/** A Storage over a Map, without the browser's quota, so the whole record can be read back. */
export function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (i) => [...items.keys()][i] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, value),
  };
}
