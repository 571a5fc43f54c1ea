import { describe, expect, it } from 'vitest';
import {
  formatBytes,
  formatDuration,
  formatHistoryAge,
  formatMinutesAgo,
  formatResultAge,
} from './format';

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

describe('formatResultAge', () => {
  it.each([
    [4_999, 'just now'],
    [5_000, '5s ago'],
    [59_999, '59s ago'],
    [61_000, '1m ago'],
    [90 * 60_000, '90m ago'],
  ])('%d ms old reads %s', (age, text) => {
    expect(formatResultAge(age)).toBe(text);
  });
});

describe('formatHistoryAge', () => {
  const now = Date.parse('2026-12-17T12:00:00Z');
  it.each([
    [59_999, 'just now'],
    [60_000, '1m ago'],
    [59 * 60_000 + 59_999, '59m ago'],
    [61 * 60_000, '1h ago'],
    [23 * 3_600_000 + 3_599_999, '23h ago'],
    [25 * 3_600_000, new Date(now - 25 * 3_600_000).toLocaleDateString()],
  ])('%d ms old reads %s', (age, text) => {
    expect(formatHistoryAge(new Date(now - age), now)).toBe(text);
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
