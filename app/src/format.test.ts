import { describe, expect, it } from 'vitest';
import { formatBytes, formatDuration, formatMinutesAgo } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.0 GB'],
    [5 * 1099511627776, '5120.0 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0ms'],
    [999, '999ms'],
    [1000, '1.00s'],
    [12345, '12.35s'],
  ])('%d ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('formatMinutesAgo', () => {
  it.each([
    [59_999, 'just now'],
    [60_000, '1m ago'],
    [59 * 60_000, '59m ago'],
    [60 * 60_000, '1h ago'],
    [25 * 3_600_000, '25h ago'],
  ])('%d ms reads %s', (ms, text) => {
    expect(formatMinutesAgo(ms)).toBe(text);
  });
});
