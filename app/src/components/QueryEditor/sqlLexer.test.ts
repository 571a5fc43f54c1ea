import { describe, expect, it } from 'vitest';
import { firstDifference, lexSql } from './sqlLexer';

/** Each token as `kind key`, the way the comparison sees it. */
const keys = (text: string) => lexSql(text).map((t) => `${t.kind} ${t.key}`);

describe('lexSql', () => {
  it.each([
    {
      what: 'a string continued across a line break is one string',
      text: "SELECT 'foo'\n  'bar' AS cont",
      tokens: ['word select', "string 'foobar", 'word as', 'word cont'],
    },
    {
      what: 'strings on one line stay two',
      text: "'foo' 'bar'",
      tokens: ["string 'foo", "string 'bar"],
    },
    {
      what: 'a line comment may stand between the parts; it follows the string',
      text: "'a' -- why\n'b' || E'c'\r\n'd'",
      tokens: ["string 'ab", 'comment -- why', 'operator ||', "string E'cd"],
    },
    {
      what: 'a block comment or a prefix ends a string',
      text: "'a' /* c */\n'b' 'c'\nE'd'",
      tokens: ["string 'a", 'comment /* c */', "string 'b", "string 'c", "string E'd"],
    },
    {
      what: 'doubled quotes, and backslashes in E strings only',
      text: "'it''s' E'it\\'s' e'a\\\\' '\\' x",
      tokens: ["string 'it''s", "string E'it\\'s", "string E'a\\\\", "string '\\", 'word x'],
    },
    {
      what: 'B, X, N and U& prefixes, and UESCAPE after them',
      text: "b'01' X'ff' N'n' u&'d!0061t' UESCAPE '!'",
      tokens: [
        "string B'01",
        "string X'ff",
        "string N'n",
        "string U&'d!0061t",
        'word uescape',
        "string '!",
      ],
    },
    {
      what: 'quoted names keep their case; other words fold ASCII letters only',
      text: 'SELECT "Foo""s", u&"d\\0061t", FooBar, Ähre',
      tokens: [
        'word select',
        'quotedIdentifier "Foo""s"',
        'punctuation ,',
        'quotedIdentifier U&"d\\0061t"',
        'punctuation ,',
        'word foobar',
        'punctuation ,',
        'word Ähre',
      ],
    },
    {
      what: 'dollar quotes by tag, parameters, and dollars inside names',
      text: "$fn$ a $$ 'b' $fn$ $$x$$ $1 a$b$ $2::int",
      tokens: [
        "dollarString $fn$ a $$ 'b' $fn$",
        'dollarString $$x$$',
        'parameter $1',
        'word a$b$',
        'parameter $2',
        'punctuation ::',
        'word int',
      ],
    },
    {
      what: 'nested block comments',
      text: '1 /* a /* b */ c */ + 2',
      tokens: ['number 1', 'comment /* a /* b */ c */', 'operator +', 'number 2'],
    },
    {
      what: 'JSON operators, casts and comparisons',
      text: "d->>'k' #>> @> :: || <= != <> := => ..",
      tokens: [
        'word d',
        'operator ->>',
        "string 'k",
        'operator #>>',
        'operator @>',
        'punctuation ::',
        'operator ||',
        'operator <=',
        'operator !=',
        'operator <>',
        'punctuation :=',
        'operator =>',
        'punctuation ..',
      ],
    },
    {
      what: 'a trailing + or - leaves an operator unless it holds ~!@#^&|`?%',
      text: 'a=-1 b*+-2 c@-3 d!-4 e+/*x*/f g--h',
      tokens: [
        'word a',
        'operator =',
        'operator -',
        'number 1',
        'word b',
        'operator *',
        'operator +',
        'operator -',
        'number 2',
        'word c',
        'operator @-',
        'number 3',
        'word d',
        'operator !-',
        'number 4',
        'word e',
        'operator +',
        'comment /*x*/',
        'word f',
        'word g',
        'comment --h',
      ],
    },
    {
      what: 'numbers, with what follows their digits kept on them',
      text: '1.5e3 .5 7. 1..2 0x1F 1_000',
      tokens: [
        'number 1.5e3',
        'number .5',
        'number 7.',
        'number 1',
        'punctuation ..',
        'number 2',
        'number 0x1F',
        'number 1_000',
      ],
    },
    {
      what: 'an unclosed string, name or comment runs to the end',
      text: "a 'b\n c",
      tokens: ['word a', "unterminated 'b\n c"],
    },
  ])('$what', ({ text, tokens }) => {
    expect(keys(text)).toEqual(tokens);
  });

  it.each([
    { text: '/* a', tokens: ['unterminated /* a'] },
    { text: '"a', tokens: ['unterminated "a'] },
    { text: '$q$ a $$', tokens: ['unterminated $q$ a $$'] },
    { text: "E'a\\'", tokens: ["unterminated E'a\\'"] },
  ])('$text is unterminated', ({ text, tokens }) => {
    expect(keys(text)).toEqual(tokens);
  });
});

describe('firstDifference', () => {
  it.each([
    { a: 'select A::INT', b: 'SELECT\n  a :: int', at: -1 },
    { a: "SELECT 'foo'\n'bar'", b: "SELECT\n  'foo' 'bar'", at: 1 },
    { a: "SELECT 'foo'\n'bar'", b: "SELECT 'foobar'", at: -1 },
    { a: 'SELECT "A"', b: 'SELECT "a"', at: 1 },
    { a: "SELECT 'A'", b: "SELECT 'a'", at: 1 },
    { a: '/* keep  this\n   text */ 1', b: '/* keep this text */ 1', at: -1 },
    { a: '/* keep this */ 1', b: '/* lost */ 1', at: 0 },
    { a: 'SELECT 1 -- note\n, 2', b: 'SELECT 1 -- note , 2', at: 2 },
    { a: 'SELECT 1;', b: 'SELECT 1', at: 2 },
    { a: 'a - -1', b: 'a --1', at: 1 },
  ])('$a against $b: $at', ({ a, b, at }) => {
    expect(firstDifference(lexSql(a), lexSql(b))).toBe(at);
  });
});
