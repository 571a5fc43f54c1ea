// Paging and cell text of the table data view, kept apart from the rendering.

export const PAGE_SIZE = 100;

/** How many pages a table of `total` rows fills (0 for an empty table). */
export function pageCount(total: number): number {
  return Math.ceil(total / PAGE_SIZE);
}

/** A cell as the grid writes it: "(NULL)" for null or missing, JSON for objects and lists. */
export function cellText(value: unknown): string {
  if (value === null || value === undefined) return '(NULL)';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}
