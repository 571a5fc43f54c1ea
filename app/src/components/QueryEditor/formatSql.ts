import { formatDialect, postgresql, type KeywordCase } from 'sql-formatter';
import { firstDifference, lexSql, type SqlToken, type SqlTokenKind } from './sqlLexer';

export interface FormatSqlOptions {
  keywordCase?: KeywordCase;
}

export type FormatSqlResult =
  { success: true; formatted: string } | { success: false; error: string };

const SHOWN_TOKEN_CHARS = 40;

const KIND_NAMES: Partial<Record<SqlTokenKind, string>> = {
  string: 'the string',
  dollarString: 'the string',
  comment: 'the comment',
  quotedIdentifier: 'the name',
  word: 'the word',
  operator: 'the operator',
};

/** A token as the message names it: its first line, short, marked as cut when it goes on. */
function shown(token: SqlToken | undefined): string {
  if (!token) return 'the end of the text';
  const firstLine = token.text.split(/[\n\r]/, 1)[0];
  const cut = firstLine.length > SHOWN_TOKEN_CHARS || firstLine.length < token.text.length;
  const text = `${firstLine.slice(0, SHOWN_TOKEN_CHARS)}${cut ? '…' : ''}`;
  const kind = KIND_NAMES[token.kind];
  return kind ? `${kind} ${text}` : text;
}

/**
 * Formats in the PostgreSQL dialect; never throws. Only that dialect is imported, which keeps
 * the other dialects out of the page's script. The formatter knows less of PostgreSQL's lexical rules
 * than the server (a string continued on the next line is one string), so its text is taken only when
 * the server would read the same tokens from it.
 */
export function formatSql(text: string, options: FormatSqlOptions = {}): FormatSqlResult {
  let formatted: string;
  try {
    formatted = formatDialect(text, {
      dialect: postgresql,
      keywordCase: options.keywordCase ?? 'upper',
      tabWidth: 2,
      useTabs: false,
      linesBetweenQueries: 2,
    });
  } catch (thrown) {
    return {
      success: false,
      error: thrown instanceof Error ? thrown.message : 'Failed to format SQL',
    };
  }
  const before = lexSql(text);
  const at = firstDifference(before, lexSql(formatted));
  if (at >= 0) {
    return {
      success: false,
      error:
        `The text could not be formatted safely and is left unchanged: formatting would change ` +
        `what the server reads at ${shown(before[at])}`,
    };
  }
  return { success: true, formatted };
}
