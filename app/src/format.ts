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

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;

/** An age in whole minutes or hours: "just now" under a minute, "5m ago", "2h ago". */
export function formatMinutesAgo(ageMs: number): string {
  if (ageMs < MINUTE_MS) return 'just now';
  if (ageMs < HOUR_MS) return `${Math.floor(ageMs / MINUTE_MS)}m ago`;
  return `${Math.floor(ageMs / HOUR_MS)}h ago`;
}
