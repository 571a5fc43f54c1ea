import { formatDialect, postgresql, type KeywordCase } from 'sql-formatter';

export interface FormatSqlOptions {
  keywordCase?: KeywordCase;
}

export type FormatSqlResult =
  { success: true; formatted: string } | { success: false; error: string };

/**
 * Formats in the PostgreSQL dialect; never throws. Only that dialect is imported, which keeps
 * the other dialects out of the page's script.
 */
export function formatSql(text: string, options: FormatSqlOptions = {}): FormatSqlResult {
  try {
    const formatted = formatDialect(text, {
      dialect: postgresql,
      keywordCase: options.keywordCase ?? 'upper',
      tabWidth: 2,
      useTabs: false,
      linesBetweenQueries: 2,
    });
    return { success: true, formatted };
  } catch (thrown) {
    return {
      success: false,
      error: thrown instanceof Error ? thrown.message : 'Failed to format SQL',
    };
  }
}
