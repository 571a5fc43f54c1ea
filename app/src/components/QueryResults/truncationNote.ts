import { formatCount } from '../../format';

/** "(showing first N of M)" when the server had more rows than were received; else nothing. */
export function truncationNote(shown: number, total: number | undefined): string | null {
  if (total === undefined || total === 0 || total <= shown) return null;
  return `(showing first ${shown} of ${formatCount(total)})`;
}
