// Counts, sizes and durations as every view shows them, so they read the same everywhere.

/** Below a second in ms, from there in seconds with two decimals. */
export function formatDuration(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(2)}s`;
}

const SIZE_UNITS = ['KB', 'MB', 'GB'] as const;

/** Bytes below 1024, then KB, MB or GB with one decimal. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

/** A count with the digit grouping of the page's locale. */
export function formatCount(count: number): string {
  return count.toLocaleString();
}

/** A row count as the views show it: "1,234 rows" (also for one row). */
export function formatRowCount(count: number): string {
  return `${formatCount(count)} rows`;
}

/** The rows a data change wrote: "1,234 rows affected". */
export function formatRowsAffected(count: number): string {
  return `${formatRowCount(count)} affected`;
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** Age of a shown result: "just now" under 5 s, then seconds, then whole minutes (also past an hour). */
export function formatResultAge(ageMs: number): string {
  const seconds = Math.floor(ageMs / SECOND);
  if (seconds < 5) return 'just now';
  if (seconds < 60) return `${seconds}s ago`;
  return `${Math.floor(seconds / 60)}m ago`;
}

/** An age in whole minutes or hours: "just now" under a minute, "5m ago", "2h ago". */
export function formatMinutesAgo(ageMs: number): string {
  if (ageMs < MINUTE) return 'just now';
  if (ageMs < HOUR) return `${Math.floor(ageMs / MINUTE)}m ago`;
  return `${Math.floor(ageMs / HOUR)}h ago`;
}

/** When a history entry ran: "just now", minutes, hours, then from a day on the locale's date. */
export function formatHistoryAge(executedAt: Date, now: number): string {
  const age = now - executedAt.getTime();
  return age < DAY ? formatMinutesAgo(age) : executedAt.toLocaleDateString();
}

/**
 * A result cell as the grids write it: "(NULL)" for SQL NULL or missing, JSON for objects and
 * lists, every other value as its text. A json scalar arrives as its JSON text ("null", "\"a\"").
 */
export function cellText(value: unknown): string {
  if (value === null || value === undefined) return '(NULL)';
  if (typeof value === 'object') return JSON.stringify(value);
  // String(-0) reads "0": a float's sign is part of its value.
  if (Object.is(value, -0)) return '-0';
  return String(value);
}
