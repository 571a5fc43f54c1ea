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

  // Each statement is either formatted so that the server reads the same tokens, or kept as it was.
  it.each([
    {
      what: 'dollar quotes',
      text: "SELECT $$a 'b' $$, $fn$ x $$ y $fn$ AS d",
      formatted: "SELECT\n  $$a 'b' $$,\n  $fn$ x $$ y $fn$ AS d",
    },
    {
      what: 'E strings with escaped quotes',
      text: "SELECT E'it\\'s', e'a\\\\' || 'b'",
      formatted: "SELECT\n  E'it\\'s',\n  e'a\\\\' || 'b'",
    },
    {
      what: 'U& strings and names, with UESCAPE',
      text: "SELECT U&'d!0061t' UESCAPE '!' AS v FROM U&\"d\\0061t\"",
      formatted: "SELECT\n  U&'d!0061t' UESCAPE '!' AS v\nFROM\n  U&\"d\\0061t\"",
    },
    {
      what: 'nested comments',
      text: 'SELECT 1 /* outer /* inner */ still */ + 2',
      formatted: 'SELECT\n  1 /* outer /* inner */ still */ + 2',
    },
    {
      what: 'JSON operators',
      text: "SELECT d->>'k', d#>>'{a,b}', d @> '{}', d->'x'->0 FROM t",
      formatted: "SELECT\n  d ->> 'k',\n  d #>> '{a,b}',\n  d @> '{}',\n  d -> 'x' -> 0\nFROM\n  t",
    },
    {
      what: 'casts and a sign after an operator',
      text: "select '1'::int, x::text[], a=-1 from t",
      formatted: "SELECT\n  '1'::int,\n  x::TEXT[],\n  a = -1\nFROM\n  t",
    },
    {
      what: 'a string continued across lines',
      text: "SELECT 'foo'\n'bar' AS cont",
      formatted: null,
    },
    {
      what: 'a string continued after a comment, which keeps its line break',
      text: "select e'a' -- why\n  'b', 1",
      formatted: "SELECT\n  e'a' -- why\n  'b',\n  1",
    },
    {
      what: 'a block comment whose lines are indented anew',
      text: '/* header\n   lines */\nselect 1',
      formatted: '/* header\nlines */\nSELECT\n  1',
    },
    { what: 'a national string', text: "SELECT N'n'", formatted: null },
  ])('$what', ({ text, formatted }) => {
    const result = formatSql(text);
    if (formatted !== null) {
      expect(result).toEqual({ success: true, formatted });
      return;
    }
    expect(result.success).toBe(false);
    expect(!result.success && result.error).toMatch(
      /^The text could not be formatted safely and is left unchanged: formatting would change what the server reads at /,
    );
  });

  it('names the first token the formatter would change', () => {
    expect(formatSql("SELECT 1, 'foo'\n  'bar'")).toEqual({
      success: false,
      error:
        'The text could not be formatted safely and is left unchanged: formatting would change ' +
        "what the server reads at the string 'foo'…",
    });
  });

  it('answers the formatter message instead of throwing', () => {
    const result = formatSql('SELECT (');
    expect(result.success).toBe(false);
    expect(!result.success && result.error.length).toBeGreaterThan(1000);
  });
});
