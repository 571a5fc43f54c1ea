// What kind of name fits at the cursor, read from the text alone (no parser: the editor asks on
// every key press, and half-typed statements rarely parse).

export type CompletionContext =
  | 'AFTER_FROM'
  | 'AFTER_JOIN'
  | 'AFTER_INTO'
  | 'AFTER_UPDATE'
  | 'AFTER_ORDER_BY'
  | 'AFTER_WHERE'
  | 'IN_SELECT'
  | 'IN_FUNCTION'
  | 'GENERIC';

// Tried in order; the first that matches the text before the cursor decides.
const TRAILING: readonly [CompletionContext, RegExp][] = [
  ['AFTER_FROM', /FROM\s+\w*$/i],
  ['AFTER_JOIN', /JOIN\s+\w*$/i],
  ['AFTER_INTO', /INTO\s+\w*$/i],
  ['AFTER_UPDATE', /UPDATE\s+\w*$/i],
  ['AFTER_ORDER_BY', /ORDER\s+BY\s+\w*$/i],
  ['AFTER_WHERE', /WHERE\s+[\w.]*$/i],
];

function count(text: string, char: string): number {
  let n = 0;
  for (let i = text.indexOf(char); i !== -1; i = text.indexOf(char, i + 1)) n++;
  return n;
}

/** The context of the cursor, from the text between the document's start and the cursor. */
export function detectContext(textBeforeCursor: string): CompletionContext {
  for (const [context, pattern] of TRAILING) if (pattern.test(textBeforeCursor)) return context;
  const upper = textBeforeCursor.toUpperCase().trim();
  if (/SELECT\s/i.test(upper) && !/\sFROM\s/i.test(upper)) return 'IN_SELECT';
  if (count(textBeforeCursor, '(') > count(textBeforeCursor, ')')) return 'IN_FUNCTION';
  return 'GENERIC';
}

// A schema and a dot where a table name goes: written plain, or quoted with inner quotes doubled;
// the table name may be begun with its opening quote.
const SCHEMA_DOT = /(?:FROM|JOIN|INTO|UPDATE)\s+(?:"((?:[^"]|"")+)"|([\w$]+))\."?\w*$/i;

/**
 * The schema named just before the table name at the cursor (`FROM "My Schema".Mi`), as the
 * server reads it: a quoted name as it stands, a plain one in lower case. Undefined elsewhere.
 */
export function schemaBeforeDot(textBeforeCursor: string): string | undefined {
  const match = SCHEMA_DOT.exec(textBeforeCursor);
  if (!match) return undefined;
  const [, quoted, plain] = match;
  return quoted !== undefined ? quoted.replace(/""/g, '"') : plain.toLowerCase();
}

export interface TableTarget {
  schema: string;
  table: string;
}

const TABLE_REFERENCE = /(?:FROM|JOIN)\s+(?:(\w+)\.)?(\w+)(?:\s+(?:AS\s+)?(\w+))?/gi;

/**
 * The tables named after FROM or JOIN anywhere in the document, keyed by their alias in lower
 * case (the table name when none is given). A repeated alias takes the later table but keeps
 * its place. Names are taken as typed; quoted names are not recognised.
 */
export function extractTableAliases(text: string): Map<string, TableTarget> {
  const aliases = new Map<string, TableTarget>();
  for (const match of text.matchAll(TABLE_REFERENCE)) {
    const [, schema = 'public', table, alias = table] = match;
    aliases.set(alias.toLowerCase(), { schema, table });
  }
  return aliases;
}
