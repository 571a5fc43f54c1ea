// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { failureText } from './failure';

describe('failureText', () => {
  it.each([
    [
      'the bridge rejects with plain text',
      'relation "t" does not exist',
      'Failed: relation "t" does not exist',
    ],
    [
      'an error object of the page',
      new Error('No server connection available'),
      'Failed: No server connection available',
    ],
    ['a record with a message', { code: 'X', message: 'refused' }, 'Failed: refused'],
    ['surrounding blanks are dropped', '  timeout \n', 'Failed: timeout'],
    ['an empty text', '', 'Failed'],
    ['nothing at all', undefined, 'Failed'],
    ['a value without text', { code: 'X' }, 'Failed'],
  ])('%s', (_case, failure, text) => {
    expect(failureText(failure, 'Failed')).toBe(text);
  });
});
