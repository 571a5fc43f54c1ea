import { formatCount } from '../../format';

/** A result cell as text: objects and arrays as their JSON, everything else in its plain form. */
export function cellText(value: unknown): string {
  if (value === null || value === undefined) return '(NULL)';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** "(showing first N of M)" when the server had more rows than were received; else nothing. */
export function truncationNote(shown: number, total: number | undefined): string | null {
  if (total === undefined || total === 0 || total <= shown) return null;
  return `(showing first ${shown} of ${formatCount(total)})`;
}
