// Paging and cell text of the table data view, kept apart from the rendering.

import { TABLE_PAGE_SIZE } from '../../stores/ViewDataStore';

/** How many pages a table of `total` rows fills (0 for an empty table). */
export function pageCount(total: number): number {
  return Math.ceil(total / TABLE_PAGE_SIZE);
}

export { cellText } from '../../format';
