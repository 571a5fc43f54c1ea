/**
 * Splits SQL text into PostgreSQL's tokens, so that two texts can be compared by what the server reads
 * rather than by their layout. Whitespace is not a token; comments are, so that none is lost.
 */

export type SqlTokenKind =
  | 'word'
  | 'quotedIdentifier'
  | 'string'
  | 'dollarString'
  | 'number'
  | 'parameter'
  | 'operator'
  | 'punctuation'
  | 'comment'
  | 'unterminated';

export interface SqlToken {
  kind: SqlTokenKind;
  /** The token as written (a continued string with the whitespace between its parts). */
  text: string;
  /** What the server reads: equal keys mean the same token. */
  key: string;
}

const WHITESPACE = ' \t\n\r\f\v';
const HORIZONTAL_SPACE = ' \t\f\v';
const NEWLINE = '\n\r';
const OPERATOR_CHARS = '~!@#^&|`?+-*/%<>=';
// An operator ending in + or - keeps it only when it holds one of these; otherwise `a=-1` is `=` and `-1`.
const OPERATOR_KEEPS_SIGN = '~!@#^&|`?%';

const WORD = /[A-Za-z_\u0080-\uffff][A-Za-z_0-9$\u0080-\uffff]*/y;
// Trailing letters and digits stay with a number: servers differ on `0x1F` or `1_000`, and a formatter
// that splits them must be caught.
const NUMBER = /(?:\d+\.(?!\.)\d*|\.\d+|\d+)(?:[eE][+-]?\d+)?[A-Za-z_0-9\u0080-\uffff]*/y;
const PARAMETER = /\$\d+[A-Za-z_0-9\u0080-\uffff]*/y;
const DOLLAR_TAG = /\$(?:[A-Za-z_\u0080-\uffff][A-Za-z_0-9\u0080-\uffff]*)?\$/y;

function matchAt(pattern: RegExp, text: string, at: number): string | null {
  pattern.lastIndex = at;
  const match = pattern.exec(text);
  return match ? match[0] : null;
}

/** Folds ASCII letters only, as the server does for unquoted names in a multi-byte encoding. */
function foldAscii(word: string): string {
  return word.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());
}

/** The end of a `--` comment starting at `at`: the next line break or the end of the text. */
function lineCommentEnd(text: string, at: number): number {
  let end = at + 2;
  while (end < text.length && !NEWLINE.includes(text[end])) end++;
  return end;
}

/** The end of a (nested) block comment starting at `at`, or -1 when it is never closed. */
function blockCommentEnd(text: string, at: number): number {
  let depth = 0;
  let i = at;
  while (i < text.length) {
    if (text.startsWith('/*', i)) {
      depth++;
      i += 2;
    } else if (text.startsWith('*/', i)) {
      depth--;
      i += 2;
      if (depth === 0) return i;
    } else {
      i++;
    }
  }
  return -1;
}

/** A comment's text with its whitespace runs made one space: a formatter may re-indent its lines. */
function commentKey(comment: string): string {
  return comment.replace(/\s+/g, ' ').trim();
}

/**
 * Where the body of a quoted part starting after its opening quote at `at` ends (the closing quote), or
 * -1 when it is never closed. `''` stands for a quote; with `backslash`, `\` escapes the next character.
 */
function quotedEnd(text: string, at: number, quote: string, backslash: boolean): number {
  let i = at;
  while (i < text.length) {
    const c = text[i];
    if (backslash && c === '\\') {
      i += 2;
    } else if (c === quote) {
      if (text[i + 1] === quote) i += 2;
      else return i;
    } else {
      i++;
    }
  }
  return -1;
}

/**
 * After a string's closing quote at `at`: the position of the next part's opening quote when only
 * whitespace holding a line break (and `--` comments) lies between, which the server reads as one
 * string; the comments found on the way are collected.
 */
function continuation(text: string, at: number, comments: SqlToken[]): number {
  let i = at;
  let newline = false;
  const found: SqlToken[] = [];
  while (i < text.length) {
    const c = text[i];
    if (HORIZONTAL_SPACE.includes(c)) {
      i++;
    } else if (NEWLINE.includes(c)) {
      newline = true;
      i++;
    } else if (text.startsWith('--', i)) {
      const end = lineCommentEnd(text, i);
      // A comment between the parts must end with a line break.
      if (end === text.length) return -1;
      const comment = text.slice(i, end);
      found.push({ kind: 'comment', text: comment, key: commentKey(comment) });
      i = end;
    } else {
      break;
    }
  }
  if (!newline || text[i] !== "'") return -1;
  comments.push(...found);
  return i;
}

/** The prefix of a string starting at `at` (`E`, `B`, `X`, `N`, `U&` or none) and its length. */
function stringPrefix(text: string, at: number): { prefix: string; length: number } | null {
  const c = text[at];
  if (c === "'") return { prefix: '', length: 0 };
  const upper = c.toUpperCase();
  if ('EBXN'.includes(upper) && text[at + 1] === "'") return { prefix: upper, length: 1 };
  if (upper === 'U' && text[at + 1] === '&' && text[at + 2] === "'") {
    return { prefix: 'U&', length: 2 };
  }
  return null;
}

/** The length of the operator at the start of `run`, a run of operator characters. */
function operatorLength(run: string): number {
  let length = run.length;
  const comment = [run.indexOf('/*'), run.indexOf('--')].filter((at) => at >= 0);
  if (comment.length > 0) length = Math.min(...comment);
  const endsInSign = (n: number) => run[n - 1] === '+' || run[n - 1] === '-';
  if (length > 1 && endsInSign(length)) {
    const keeps = [...run.slice(0, length - 1)].some((c) => OPERATOR_KEEPS_SIGN.includes(c));
    if (!keeps) {
      do length--;
      while (length > 1 && endsInSign(length));
    }
  }
  return length;
}

/** The tokens of `text`; an unclosed string, name or comment ends the list as one `unterminated` token. */
export function lexSql(text: string): SqlToken[] {
  const tokens: SqlToken[] = [];
  const push = (kind: SqlTokenKind, raw: string, key: string = raw) =>
    tokens.push({ kind, text: raw, key });
  const unterminated = (from: number) => {
    push('unterminated', text.slice(from));
    return text.length;
  };

  let i = 0;
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];

    if (WHITESPACE.includes(c)) {
      i++;
      continue;
    }
    if (c === '-' && next === '-') {
      const end = lineCommentEnd(text, i);
      const comment = text.slice(i, end);
      push('comment', comment, commentKey(comment));
      i = end;
      continue;
    }
    if (c === '/' && next === '*') {
      const end = blockCommentEnd(text, i);
      if (end < 0) {
        i = unterminated(i);
        continue;
      }
      const comment = text.slice(i, end);
      push('comment', comment, commentKey(comment));
      i = end;
      continue;
    }

    const string = stringPrefix(text, i);
    if (string) {
      const start = i;
      const backslash = string.prefix === 'E';
      let body = '';
      let open = i + string.length;
      const comments: SqlToken[] = [];
      let closed = -1;
      for (;;) {
        closed = quotedEnd(text, open + 1, "'", backslash);
        if (closed < 0) break;
        body += text.slice(open + 1, closed);
        const nextPart = continuation(text, closed + 1, comments);
        if (nextPart < 0) break;
        open = nextPart;
      }
      if (closed < 0) {
        i = unterminated(start);
        continue;
      }
      // The comments between the parts follow the whole string; the text keeps the parts' layout.
      const raw = text.slice(start, closed + 1);
      push('string', raw, `${string.prefix}'${body}`);
      tokens.push(...comments);
      i = closed + 1;
      continue;
    }

    const unicodeName = (c === 'u' || c === 'U') && next === '&' && text[i + 2] === '"';
    if (c === '"' || unicodeName) {
      const open = unicodeName ? i + 2 : i;
      const closed = quotedEnd(text, open + 1, '"', false);
      if (closed < 0) {
        i = unterminated(i);
        continue;
      }
      const raw = text.slice(i, closed + 1);
      push('quotedIdentifier', raw, unicodeName ? `U${raw.slice(1)}` : raw);
      i = closed + 1;
      continue;
    }

    if (c === '$') {
      const parameter = matchAt(PARAMETER, text, i);
      if (parameter) {
        push('parameter', parameter);
        i += parameter.length;
        continue;
      }
      const tag = matchAt(DOLLAR_TAG, text, i);
      if (tag) {
        const closed = text.indexOf(tag, i + tag.length);
        if (closed < 0) {
          i = unterminated(i);
          continue;
        }
        push('dollarString', text.slice(i, closed + tag.length));
        i = closed + tag.length;
        continue;
      }
      push('punctuation', c);
      i++;
      continue;
    }

    if ((c >= '0' && c <= '9') || (c === '.' && next >= '0' && next <= '9')) {
      const number = matchAt(NUMBER, text, i) ?? c;
      push('number', number);
      i += number.length;
      continue;
    }

    const word = matchAt(WORD, text, i);
    if (word) {
      push('word', word, foldAscii(word));
      i += word.length;
      continue;
    }

    if (OPERATOR_CHARS.includes(c)) {
      let end = i;
      while (end < text.length && OPERATOR_CHARS.includes(text[end])) end++;
      const length = operatorLength(text.slice(i, end));
      push('operator', text.slice(i, i + length));
      i += length;
      continue;
    }

    if ((c === ':' && (next === ':' || next === '=')) || (c === '.' && next === '.')) {
      push('punctuation', c + next);
      i += 2;
      continue;
    }
    // The rest stands alone, one character each: the server takes it (a comma, a bracket) or refuses it.
    push('punctuation', c);
    i++;
  }
  return tokens;
}

/** The position of the first token that differs between the two lists, or -1 when they agree. */
export function firstDifference(a: readonly SqlToken[], b: readonly SqlToken[]): number {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i++) {
    if (a[i].kind !== b[i].kind || a[i].key !== b[i].key) return i;
  }
  return a.length === b.length ? -1 : length;
}
