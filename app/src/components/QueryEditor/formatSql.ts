import { formatDialect, postgresql, type KeywordCase } from 'sql-formatter';
import { firstDifference, lexSql, type SqlToken } from './sqlLexer';

export interface FormatSqlOptions {
  keywordCase?: KeywordCase;
}

export type FormatSqlResult =
  { success: true; formatted: string } | { success: false; error: string };

const SHOWN_TOKEN_CHARS = 40;

/** A token as the message names it: on one line, and short. */
function shown(token: SqlToken | undefined): string {
  if (!token) return 'the end of the text';
  const text = token.text.replace(/\s+/g, ' ');
  return text.length > SHOWN_TOKEN_CHARS ? `${text.slice(0, SHOWN_TOKEN_CHARS)}…` : text;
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
