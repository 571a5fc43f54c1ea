import { describe, expect, it } from 'vitest';
import { closeQuestion, DIRTY_CLOSE_QUESTION } from './closeQuestion';

describe('closeQuestion', () => {
  it.each([
    [false, false, null],
    [true, false, DIRTY_CLOSE_QUESTION],
    [
      false,
      true,
      'A statement is running in this tab; closing the tab cancels it on the server. Close anyway?',
    ],
    [
      true,
      true,
      'You have unsaved changes. A statement is running in this tab; closing the tab cancels it on the server. Close anyway?',
    ],
  ])('unsaved %s, running %s: %s', (dirty, running, expected) => {
    expect(closeQuestion(dirty, running)).toBe(expected);
  });
});
