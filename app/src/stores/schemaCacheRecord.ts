// The schema cache's saved form. A large catalogue (10,000 tables of 20 columns) written as lists of
// column objects is some 17 MB of JSON: over local storage's quota, and over half a second to parse
// on the page's one thread. Here each table's columns are one text and each data type is written
// once, which makes the record a tenth of that. A refresh packs each schema's columns as its listing
// arrives, and the store holds them packed: each table's are unpacked when completion first asks.

export const SCHEMA_CACHE_VERSION = 3;

export interface TableEntry {
  schemaName: string;
  tableName: string;
  tableType: 'table';
}

export interface ColumnEntry {
  columnName: string;
  dataType: string;
  isNullable: boolean;
  isPrimaryKey: boolean;
}

export interface FunctionEntry {
  schemaName: string;
  functionName: string;
  argumentTypes: string[];
  returnType: string;
  isAggregate: boolean;
}

/** Each table's columns by qualified name ("schema.table", exact letter case). */
export interface ColumnLists {
  get(qualifiedName: string): ColumnEntry[] | undefined;
  readonly size: number;
}

/** The names completion works from: one connection target's catalogue. */
export interface SchemaData {
  schemas: string[];
  /** Schema name to its tables. */
  tables: Map<string, TableEntry[]>;
  columns: ColumnLists;
  functions: FunctionEntry[];
}

/** The cached copy in local storage, one per connection key. */
export interface SchemaCacheRecord {
  version: typeof SCHEMA_CACHE_VERSION;
  lastRefreshed: string;
  connectionKey: string;
  schemas: string[];
  /** Schema name to the names of its tables. */
  tables: Record<string, string[]>;
  /** The columns' data types, each once; a packed column names its type by place in this list. */
  types: string[];
  /** Schema name to its tables' columns in the order of `tables`, each table's packed in one text. */
  columns: Record<string, string[]>;
  functions: FunctionEntry[];
}

/** A column as the catalogue commands list it. */
export interface ListedColumn {
  name: string;
  dataType: string;
  isNullable: boolean;
  isPrimaryKey: boolean;
}

/**
 * One table's columns as one text; `typeIndex` gives each data type's place in the record's list.
 * A packed column is "<code>,<length>,<name>": the code is the type's place times 4, plus 2 for a
 * primary key, plus 1 when nullable, and the name's length (both base 36) lets a name hold any
 * character, commas included, without escapes.
 */
export function packColumns(
  columns: readonly ListedColumn[],
  typeIndex: (dataType: string) => number,
): string {
  // Joined once: text built by += is a chain of pieces that each later use has to flatten.
  const parts: string[] = [];
  for (const column of columns) {
    const code =
      typeIndex(column.dataType) * 4 + (column.isPrimaryKey ? 2 : 0) + (column.isNullable ? 1 : 0);
    parts.push(code.toString(36), ',', column.name.length.toString(36), ',', column.name);
  }
  return parts.join('');
}

/** The columns of one packed text, or null when it is damaged. */
export function unpackColumns(packed: string, types: readonly string[]): ColumnEntry[] | null {
  const columns: ColumnEntry[] = [];
  let at = 0;
  while (at < packed.length) {
    const codeEnd = packed.indexOf(',', at);
    const lengthEnd = codeEnd < 0 ? -1 : packed.indexOf(',', codeEnd + 1);
    if (lengthEnd < 0) return null;
    const code = Number.parseInt(packed.slice(at, codeEnd), 36);
    const length = Number.parseInt(packed.slice(codeEnd + 1, lengthEnd), 36);
    const dataType = types[code >> 2];
    const end = lengthEnd + 1 + length;
    if (!(code >= 0 && length >= 0) || dataType === undefined || end > packed.length) return null;
    columns.push({
      columnName: packed.slice(lengthEnd + 1, end),
      dataType,
      isNullable: (code & 1) === 1,
      isPrimaryKey: (code & 2) === 2,
    });
    at = end;
  }
  return columns;
}

/**
 * The columns of a loaded record: each table's text is unpacked when first asked for (a damaged
 * one reads as a table without columns) and kept.
 */
class PackedColumns implements ColumnLists {
  private readonly unpacked = new Map<string, ColumnEntry[]>();

  constructor(
    private readonly packed: Map<string, string>,
    private readonly types: readonly string[],
  ) {}

  get size() {
    return this.packed.size;
  }

  get(qualifiedName: string): ColumnEntry[] | undefined {
    const done = this.unpacked.get(qualifiedName);
    if (done !== undefined) return done;
    const packed = this.packed.get(qualifiedName);
    if (packed === undefined) return undefined;
    const columns = unpackColumns(packed, this.types) ?? [];
    this.unpacked.set(qualifiedName, columns);
    return columns;
  }
}

/**
 * Builds a record schema by schema, as each listing arrives: the columns are packed at once, so a
 * refresh never holds a large catalogue as hundreds of thousands of column objects.
 */
export class RecordBuilder {
  private readonly types: string[] = [];
  private readonly places = new Map<string, number>();
  private readonly tables = new Map<string, string[]>();
  private readonly columns = new Map<string, string[]>();
  private readonly typeIndex = (dataType: string) => {
    let place = this.places.get(dataType);
    if (place === undefined) {
      place = this.types.push(dataType) - 1;
      this.places.set(dataType, place);
    }
    return place;
  };

  addSchema(
    schemaName: string,
    listed: readonly { tableName: string; columns: readonly ListedColumn[] }[],
  ): void {
    this.tables.set(
      schemaName,
      listed.map((table) => table.tableName),
    );
    this.columns.set(
      schemaName,
      listed.map((table) => packColumns(table.columns, this.typeIndex)),
    );
  }

  /** The record, its schemas' tables in the order of `schemas`. */
  finish(
    connectionKey: string,
    schemas: string[],
    functions: FunctionEntry[],
    lastRefreshed: Date,
  ): SchemaCacheRecord {
    const tables: Record<string, string[]> = {};
    const columns: Record<string, string[]> = {};
    for (const schemaName of schemas) {
      tables[schemaName] = this.tables.get(schemaName) ?? [];
      columns[schemaName] = this.columns.get(schemaName) ?? [];
    }
    return {
      version: SCHEMA_CACHE_VERSION,
      lastRefreshed: lastRefreshed.toISOString(),
      connectionKey,
      schemas,
      tables,
      types: this.types,
      columns,
      functions,
    };
  }
}

/** The record of names already held as entries (benchmark fixtures and tests build them so). */
export function toRecord(
  connectionKey: string,
  data: SchemaData,
  lastRefreshed: Date,
): SchemaCacheRecord {
  const builder = new RecordBuilder();
  for (const [schemaName, entries] of data.tables) {
    builder.addSchema(
      schemaName,
      entries.map(({ tableName }) => ({
        tableName,
        columns: (data.columns.get(`${schemaName}.${tableName}`) ?? []).map((column) => ({
          ...column,
          name: column.columnName,
        })),
      })),
    );
  }
  return builder.finish(connectionKey, data.schemas, data.functions, lastRefreshed);
}

/** The names a record holds, its columns left packed until asked for. */
export function recordData(record: SchemaCacheRecord): SchemaData & { lastRefreshed: Date } {
  const tables = new Map<string, TableEntry[]>();
  const packed = new Map<string, string>();
  for (const [schemaName, names] of Object.entries(record.tables)) {
    const lists = record.columns[schemaName];
    tables.set(
      schemaName,
      names.map((tableName, i) => {
        packed.set(`${schemaName}.${tableName}`, lists[i]);
        return { schemaName, tableName, tableType: 'table' };
      }),
    );
  }
  return {
    schemas: record.schemas,
    tables,
    columns: new PackedColumns(packed, record.types),
    functions: record.functions,
    lastRefreshed: new Date(record.lastRefreshed),
  };
}

const isString = (v: unknown): v is string => typeof v === 'string';
const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isString);

const isFunction = (f: unknown) =>
  isObject(f) &&
  isString(f.schemaName) &&
  isString(f.functionName) &&
  isString(f.returnType) &&
  isStringList(f.argumentTypes);

/**
 * The data of a record of this version, or null when its shapes are wrong: completion reads every
 * member without further checks, so a damaged record counts as absent and the cache refreshes.
 */
export function readRecord(
  value: Record<string, unknown>,
): (SchemaData & { lastRefreshed: Date }) | null {
  const { schemas, tables, types, columns, functions, lastRefreshed } = value;
  const valid =
    isString(lastRefreshed) &&
    !Number.isNaN(new Date(lastRefreshed).getTime()) &&
    isStringList(schemas) &&
    isStringList(types) &&
    isObject(tables) &&
    isObject(columns) &&
    Object.entries(tables).every(([schemaName, names]) => {
      const lists = columns[schemaName];
      return isStringList(names) && isStringList(lists) && lists.length === names.length;
    }) &&
    Array.isArray(functions) &&
    functions.every(isFunction);
  return valid ? recordData(value as unknown as SchemaCacheRecord) : null;
}

/**
 * The version a saved record's text declares, read from its start without parsing the rest (a
 * record of an earlier form can be many megabytes); null when the text does not start as a record.
 */
export function declaredVersion(text: string): number | null {
  const found = /^\{"version":(\d+)[,}]/.exec(text.slice(0, 32));
  return found ? Number(found[1]) : null;
}
