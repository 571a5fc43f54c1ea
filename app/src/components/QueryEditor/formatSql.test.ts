import { describe, expect, it } from 'vitest';
import { formatSql } from './formatSql';

describe('formatSql', () => {
  it('upper-cases keywords and indents by two spaces, or keeps the case asked for', () => {
    expect(formatSql('select a, b from t where a = 1')).toEqual({
      success: true,
      formatted: 'SELECT\n  a,\n  b\nFROM\n  t\nWHERE\n  a = 1',
    });
    expect(formatSql('SELECT 1', { keywordCase: 'lower' })).toEqual({
      success: true,
      formatted: 'select\n  1',
    });
  });

  it('keeps two blank lines between statements', () => {
    const result = formatSql('select 1; select 2;');
    expect(result).toEqual({ success: true, formatted: 'SELECT\n  1;\n\n\nSELECT\n  2;' });
  });

  it('answers the formatter message instead of throwing', () => {
    const result = formatSql('SELECT (');
    expect(result.success).toBe(false);
    expect(!result.success && result.error.length).toBeGreaterThan(1000);
  });
});
