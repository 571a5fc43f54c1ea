// How the page writes schema, table and column names into SQL text for the server to read back.

/** A name between double quotes, each double quote inside it doubled. */
export function quoteIdentifier(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

// Key words that cannot stand unquoted as a schema, table or column name: PostgreSQL's reserved
// ones and those reserved except as a function or type name (pg_get_keywords() catcodes R and T).
// The others, such as "time" or "values", are accepted as names and stay unquoted.
const RESERVED = new Set(
  (
    'all analyse analyze and any array as asc asymmetric authorization binary both case cast ' +
    'check collate collation column concurrently constraint create cross current_catalog ' +
    'current_date current_role current_schema current_time current_timestamp current_user ' +
    'default deferrable desc distinct do else end except false fetch for foreign freeze from ' +
    'full grant group having ilike in initially inner intersect into is isnull join lateral ' +
    'leading left like limit localtime localtimestamp natural not notnull null offset on only ' +
    'or order outer overlaps placing primary references returning right select session_user ' +
    'similar some symmetric table tablesample then to trailing true union unique user using ' +
    'variadic verbose when where window with'
  ).split(' '),
);

// What the server reads unquoted as this very name: it folds other letters to lower case.
const PLAIN = /^[a-z_][a-z0-9_$]*$/;

/** The name as SQL text: as it stands where the server reads it unchanged, else quoted. */
export function sqlName(name: string): string {
  return PLAIN.test(name) && !RESERVED.has(name) ? name : quoteIdentifier(name);
}
