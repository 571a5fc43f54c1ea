import type { IRange, editor, languages } from 'monaco-editor';
import {
  useSchemaCacheStore,
  type ColumnEntry,
  type FunctionEntry,
  type SchemaData,
} from '../stores/SchemaCacheStore';
import { sqlName } from '../sqlNames';
import { AGGREGATE_FUNCTIONS, SCALAR_FUNCTIONS, SQL_KEYWORDS } from './builtins';
import {
  detectContext,
  extractTableAliases,
  schemaBeforeDot,
  type CompletionContext,
  type TableTarget,
} from './context';

/** Items handed to the editor per request, cut after filtering by the typed word. */
export const MAX_SUGGESTIONS = 100;

export type CompletionKind = 'table' | 'column' | 'keyword' | 'function';
export type SortPriority = 0 | 1 | 2;

/** One offered name before it goes to the editor. */
export interface CompletionItem {
  label: string;
  kind: CompletionKind;
  detail: string;
  documentation?: string;
  insertText: string;
  sortPriority: SortPriority;
}

type Group = 'tables' | 'schemaTables' | 'columns' | 'functions' | 'keywords';

type Groups = readonly (readonly [Group, SortPriority])[];

// The groups offered in each context, in order, with the priority their items take.
const TABLES_FIRST: Groups = [
  ['tables', 0],
  ['keywords', 2],
];
const COLUMNS_FIRST: Groups = [
  ['columns', 0],
  ['functions', 1],
  ['keywords', 2],
];
const GROUPS: Record<CompletionContext, Groups> = {
  AFTER_FROM: TABLES_FIRST,
  AFTER_JOIN: TABLES_FIRST,
  AFTER_INTO: TABLES_FIRST,
  AFTER_UPDATE: TABLES_FIRST,
  IN_SELECT: COLUMNS_FIRST,
  AFTER_WHERE: COLUMNS_FIRST,
  AFTER_ORDER_BY: COLUMNS_FIRST,
  IN_FUNCTION: [
    ['columns', 0],
    ['functions', 1],
  ],
  GENERIC: [
    ['keywords', 0],
    ['tables', 1],
    ['functions', 2],
  ],
};
// After a schema and a dot only that schema's tables fit.
const AFTER_SCHEMA_DOT: Groups = [['schemaTables', 0]];

/** The schema data completion reads; the page's schema cache by default. */
export type SchemaSource = () => Pick<SchemaData, 'schemas' | 'tables' | 'columns' | 'functions'>;

const signature = (args: readonly string[], returns: string) => `(${args.join(', ')}) → ${returns}`;

type Item = Omit<CompletionItem, 'sortPriority'>;

/**
 * The tables of every schema, or of `typedSchema` alone when the text already names it (then the
 * table name is inserted without it). Inserted names are quoted where the server needs it.
 */
function* tableItems(schema: ReturnType<SchemaSource>, typedSchema?: string): Generator<Item> {
  for (const schemaName of typedSchema === undefined ? schema.schemas : [typedSchema]) {
    for (const table of schema.tables.get(schemaName) ?? []) {
      yield {
        label: table.tableName,
        kind: 'table',
        detail: `${table.schemaName}.${table.tableName}`,
        documentation: `Table: ${table.tableType}`,
        insertText:
          typedSchema !== undefined || table.schemaName === 'public'
            ? sqlName(table.tableName)
            : `${sqlName(table.schemaName)}.${sqlName(table.tableName)}`,
      };
    }
  }
}

function columnItem(column: ColumnEntry): Item {
  return {
    label: column.columnName,
    kind: 'column',
    detail: column.isNullable ? column.dataType : `${column.dataType} NOT NULL`,
    documentation: column.isPrimaryKey ? '🔑 Primary Key' : undefined,
    insertText: sqlName(column.columnName),
  };
}

function* columnItems(
  schema: ReturnType<SchemaSource>,
  targets: Iterable<TableTarget>,
): Generator<Item> {
  for (const { schema: schemaName, table } of targets) {
    // Exact letter case: FROM Orders finds no columns of a table named orders.
    for (const column of schema.columns.get(`${schemaName}.${table}`) ?? []) {
      yield columnItem(column);
    }
  }
}

function serverFunctionItem(fn: FunctionEntry): Item {
  return {
    label: fn.functionName,
    kind: 'function',
    detail: signature(fn.argumentTypes, fn.returnType),
    documentation: `${fn.schemaName}.${fn.functionName}`,
    insertText: `${fn.functionName}()`,
  };
}

function* functionItems(schema: ReturnType<SchemaSource>): Generator<Item> {
  for (const [list, fallback] of [
    [AGGREGATE_FUNCTIONS, 'Aggregate function'],
    [SCALAR_FUNCTIONS, 'Scalar function'],
  ] as const) {
    for (const fn of list) {
      yield {
        label: fn.name,
        kind: 'function',
        detail: signature(fn.args, fn.returns),
        documentation: fn.description ?? fallback,
        insertText: `${fn.name}()`,
      };
    }
  }
  for (const fn of schema.functions) yield serverFunctionItem(fn);
}

function* keywordItems(): Generator<Item> {
  for (const keyword of SQL_KEYWORDS) {
    yield { label: keyword, kind: 'keyword', detail: 'SQL Keyword', insertText: keyword };
  }
}

/** Whether the letters of `word` appear in `label` in order, ignoring letter case. */
export function matchesWord(label: string, word: string): boolean {
  const text = label.toLowerCase();
  let at = 0;
  for (const letter of word.toLowerCase()) {
    at = text.indexOf(letter, at) + 1;
    if (at === 0) return false;
  }
  return true;
}

/**
 * The first `limit` items for a cursor that match the typed word: those that start with it
 * first, then those that merely hold its letters in order, each in group order with its group's
 * priority. Filtering comes before the cut, or a large catalogue would hide most of its names.
 * The groups are walked lazily: once `limit` items start with the word, the walk stops.
 */
export function buildCompletionItems(
  textBeforeCursor: string,
  documentText: string,
  schema: ReturnType<SchemaSource>,
  limit = MAX_SUGGESTIONS,
  word = '',
): CompletionItem[] {
  // A word and a dot that name no known schema (`EXTRACT(year FROM t.`) keep the usual context.
  const dotted = schemaBeforeDot(textBeforeCursor);
  const typedSchema = dotted !== undefined && schema.tables.has(dotted) ? dotted : undefined;
  const groups =
    typedSchema === undefined ? GROUPS[detectContext(textBeforeCursor)] : AFTER_SCHEMA_DOT;
  const sources: Record<Group, () => Iterable<Item>> = {
    tables: () => tableItems(schema),
    schemaTables: () => tableItems(schema, typedSchema),
    columns: () => columnItems(schema, extractTableAliases(documentText).values()),
    functions: () => functionItems(schema),
    keywords: () => keywordItems(),
  };
  const prefix = word.toLowerCase();
  const starting: CompletionItem[] = [];
  const containing: CompletionItem[] = [];
  for (const [group, sortPriority] of groups) {
    for (const item of sources[group]()) {
      if (starting.length >= limit) return starting;
      if (item.label.toLowerCase().startsWith(prefix)) starting.push({ ...item, sortPriority });
      else if (containing.length < limit && matchesWord(item.label, word)) {
        containing.push({ ...item, sortPriority });
      }
    }
  }
  return [...starting, ...containing].slice(0, limit);
}

/** The part of the editor's namespace the provider needs: its item kinds. */
export interface CompletionNamespace {
  languages: {
    CompletionItemKind: Pick<
      typeof languages.CompletionItemKind,
      'Keyword' | 'Class' | 'Field' | 'Function'
    >;
  };
}

/** The part of the editor's text model the provider reads. */
export type CompletionModel = Pick<
  editor.ITextModel,
  'getValue' | 'getValueInRange' | 'getWordUntilPosition'
>;

export interface CompletionPosition {
  lineNumber: number;
  column: number;
}

/** "1-0042": the group's priority, then the item's place in the list. */
export function sortTextOf(priority: SortPriority, index: number): string {
  return `${priority}-${String(index).padStart(4, '0')}`;
}

/**
 * Completion for the editor's "sql" language, from the schema cache and the built-in lists.
 * Created with the editor library's namespace, which the page never imports itself.
 */
export class SqlCompletionProvider {
  readonly triggerCharacters = ['.', ' '];

  constructor(
    private readonly monaco: CompletionNamespace,
    private readonly getSchema: SchemaSource = () => useSchemaCacheStore.getState(),
  ) {}

  provideCompletionItems(
    model: CompletionModel,
    position: CompletionPosition,
  ): languages.CompletionList {
    const before = model.getValueInRange({
      startLineNumber: 1,
      startColumn: 1,
      endLineNumber: position.lineNumber,
      endColumn: position.column,
    });
    const word = model.getWordUntilPosition(position);
    const line = position.lineNumber;
    const charAt = (column: number) =>
      model.getValueInRange({
        startLineNumber: line,
        startColumn: column,
        endLineNumber: line,
        endColumn: column + 1,
      });
    // A word typed after an opening double quote (`FROM "Ord`, the editor having closed the quote
    // behind the cursor): the inserted name brings its own quotes where it needs them, so the
    // typed ones are replaced with the word rather than wrapped round the quoted name.
    const quoted = word.startColumn > 1 && charAt(word.startColumn - 1) === '"';
    const range: IRange = {
      startLineNumber: line,
      startColumn: quoted ? word.startColumn - 1 : word.startColumn,
      endLineNumber: line,
      endColumn: quoted && charAt(position.column) === '"' ? position.column + 1 : position.column,
    };
    const kinds = this.monaco.languages.CompletionItemKind;
    const kindOf: Record<CompletionKind, languages.CompletionItemKind> = {
      keyword: kinds.Keyword,
      table: kinds.Class,
      column: kinds.Field,
      function: kinds.Function,
    };
    const items = buildCompletionItems(
      before,
      model.getValue(),
      this.getSchema(),
      MAX_SUGGESTIONS,
      word.word,
    );
    return {
      // Asked again as the word grows: the next word may match names this cut left out.
      incomplete: true,
      suggestions: items.map((item, index) => ({
        label: item.label,
        kind: kindOf[item.kind],
        detail: item.detail,
        documentation: item.documentation,
        insertText: item.insertText,
        range,
        sortText: sortTextOf(item.sortPriority, index),
        // The editor filters by the text from the range's start, the typed quote among it.
        filterText: `${quoted ? '"' : ''}${item.label.toLowerCase()}`,
      })),
    };
  }
}
