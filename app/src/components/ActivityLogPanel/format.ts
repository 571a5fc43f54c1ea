import {
  DEFAULT_LEVELS,
  type ActivityLogEntry,
  type ActivityLogFilter,
} from '../../stores/ActivityLogStore';
import { formatDuration } from '../../format';
import { LEVELS } from './levels';

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

export { formatDuration };

/** Local time of an ISO timestamp as 21:08:05,007. */
export function formatLogTime(timestamp: string): string {
  const d = new Date(timestamp);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())},${pad(d.getMilliseconds(), 3)}`;
}

/** Local date and time of an ISO timestamp as 14.12.2026, 21:08:05,007. */
export function formatLogDateTime(timestamp: string): string {
  const d = new Date(timestamp);
  const date = `${pad(d.getDate())}.${pad(d.getMonth() + 1)}.${d.getFullYear()}`;
  return `${date}, ${formatLogTime(timestamp)}`;
}

/** Name of the download: the tool id and the time, with ":" and "." made file-name safe. */
export function exportFileName(toolId: string, now: Date): string {
  return `activity-log-${toolId}-${now.toISOString().replace(/[:.]/g, '-')}.txt`;
}

/** The text the details pane copies to the clipboard. */
export function detailsCopyText(entry: ActivityLogEntry): string {
  const lines = [
    `Timestamp: ${formatLogDateTime(entry.timestamp)}`,
    `Level: ${LEVELS[entry.level].name}`,
    `Message: ${entry.message}`,
  ];
  if (entry.category) lines.push(`Category: ${entry.category}`);
  if (entry.durationMs !== undefined) lines.push(`Duration: ${formatDuration(entry.durationMs)}`);
  if (entry.details) lines.push('', 'Details:', entry.details);
  return lines.join('\n');
}

export function entryCountLabel(count: number): string {
  return `${count} ${count === 1 ? 'entry' : 'entries'}`;
}

/** Whether the levels are the default three (in any order) and the search is blank. */
export function isDefaultView(filter: ActivityLogFilter, searchQuery: string): boolean {
  const levels = filter.levels;
  const defaultLevels =
    levels.length === DEFAULT_LEVELS.length &&
    DEFAULT_LEVELS.every((level) => levels.includes(level));
  return defaultLevels && searchQuery.trim() === '';
}

export function countText(
  filter: ActivityLogFilter,
  searchQuery: string,
  entryCount: number,
  filteredCount: number,
): string {
  if (!isDefaultView(filter, searchQuery) && filteredCount !== entryCount) {
    return `${filteredCount} / ${entryCount}`;
  }
  return String(entryCount);
}

export function clampHeight(height: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, height));
}
