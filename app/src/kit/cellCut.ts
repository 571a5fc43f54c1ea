// A long cell value is drawn only as its start: laying out megabytes of text in one cell froze the
// page for tens of seconds and took gigabytes, while the cell shows a few hundred pixels of it. The
// whole value stays in the rows, and a copy of a selection puts it back where the start was drawn.
import { formatCount } from '../format';

/** The most characters of one cell's text the grid puts in the page. */
export const SHOWN_CELL_CHARS = 1000;

/** What a cell draws of its text, and when it is cut, the mark that says how long the whole is. */
export interface ShownText {
  text: string;
  mark: string | null;
}

export function shownText(full: string): ShownText {
  if (full.length <= SHOWN_CELL_CHARS) return { text: full, mark: null };
  return { text: full.slice(0, SHOWN_CELL_CHARS), mark: `${formatCount(full.length)} chars` };
}

/** A drawn cell that shows only the start of its text. */
export interface CutCell {
  /** The element that holds the drawn start, as its one text node. */
  shown: Node;
  full: string;
}

/** Where a boundary of the selection falls in the cell's drawn text; `outside` when not in it. */
function offsetIn(shown: Node, container: Node, offset: number, outside: number): number {
  if (container === shown) return offset === 0 ? 0 : (shown.textContent ?? '').length;
  if (shown.contains(container)) return offset;
  return outside;
}

/**
 * The text a copy of the selection should give: the selection's own text, where each cut cell's
 * drawn start is replaced by the whole value from the same place on, when the selection runs to the
 * end of what is drawn. Null when no cut cell takes part, so the page's own copy stands.
 */
export function copiedText(selection: Selection, cells: readonly CutCell[]): string | null {
  if (selection.isCollapsed || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  const selected = selection.toString();
  let copied = '';
  let cursor = 0;
  let replaced = false;
  for (const { shown, full } of cells) {
    if (!selection.containsNode(shown, true)) continue;
    const drawn = shown.textContent ?? '';
    const from = offsetIn(shown, range.startContainer, range.startOffset, 0);
    const to = offsetIn(shown, range.endContainer, range.endOffset, drawn.length);
    const part = drawn.slice(from, to);
    const at = part === '' ? -1 : selected.indexOf(part, cursor);
    if (at < 0) continue;
    const whole = to === drawn.length;
    copied += selected.slice(cursor, at) + (whole ? full.slice(from) : part);
    cursor = at + part.length;
    replaced ||= whole;
  }
  return replaced ? copied + selected.slice(cursor) : null;
}
