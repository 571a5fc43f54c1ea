// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ActivityLogFilter } from '../../stores/ActivityLogStore';
import {
  countText,
  detailsCopyText,
  entryCountLabel,
  exportFileName,
  formatDuration,
  formatLogDateTime,
  formatLogTime,
} from './format';

describe('formatDuration', () => {
  it.each([
    [0, '0ms'],
    [999, '999ms'],
    [1000, '1.00s'],
    [1234, '1.23s'],
  ])('%i ms reads %s', (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe('times', () => {
  // Built from local fields, so the expectation holds in any time zone.
  const timestamp = new Date(2026, 11, 4, 9, 8, 5, 7).toISOString();

  it('shows local time with two-digit fields and milliseconds after a comma', () => {
    expect(formatLogTime(timestamp)).toBe('09:08:05,007');
    expect(formatLogDateTime(timestamp)).toBe('04.12.2026, 09:08:05,007');
  });

  it('names the export file after the tool and a file-name-safe UTC time', () => {
    expect(exportFileName('sondrel', new Date('2026-12-14T21:53:01.015Z'))).toBe(
      'activity-log-sondrel-2026-12-14T21-53-01-015Z.txt',
    );
  });
});

describe('counts', () => {
  it.each([
    [0, '0 entries'],
    [1, '1 entry'],
    [5000, '5000 entries'],
  ])('header for %i', (n, text) => expect(entryCountLabel(n)).toBe(text));

  const filter = (...levels: ActivityLogFilter['levels']): ActivityLogFilter => ({
    levels,
    categories: [],
  });
  it.each([
    [
      'default levels hide debug entries: plain total',
      filter('info', 'warning', 'error'),
      '',
      10,
      7,
      '10',
    ],
    ['default levels in another order', filter('error', 'info', 'warning'), '', 10, 7, '10'],
    ['a level turned off', filter('info', 'warning'), '', 10, 7, '7 / 10'],
    ['every level off shows every entry', filter(), '', 10, 10, '10'],
    ['a search', filter('info', 'warning', 'error'), 'x', 10, 2, '2 / 10'],
    ['a blank search is no search', filter('info', 'warning', 'error'), '  ', 10, 7, '10'],
  ])('%s', (_, f, search, total, shown, text) => {
    expect(countText(f, search, total, shown)).toBe(text);
  });
});

describe('detailsCopyText', () => {
  it('lists the fields shown in the pane, details after an empty line', () => {
    const timestamp = new Date(2026, 11, 14, 21, 8, 5, 7).toISOString();
    const text = detailsCopyText({
      id: '1',
      timestamp,
      source: 'sondrel',
      level: 'warning',
      message: 'Connection test failed: db error',
      category: 'connection',
      durationMs: 1234,
      details: 'a\nb',
    });
    expect(text).toBe(
      [
        'Timestamp: 14.12.2026, 21:08:05,007',
        'Level: Warnung',
        'Message: Connection test failed: db error',
        'Category: connection',
        'Duration: 1.23s',
        '',
        'Details:',
        'a\nb',
      ].join('\n'),
    );
  });
});
