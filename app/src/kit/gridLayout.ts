// Column widths and the drawn part of a virtualised grid, kept apart from the rendering.
import { cellText } from '../format';

/** A cell's text box never grows past this width (the grid's style sheet says the same). */
export const MAX_CELL_TEXT_WIDTH = 300;

/** What the grid measured once from its own cells: fonts, the space around text, the row height. */
export interface GridMetrics {
  rowHeight: number;
  nameFont: string;
  typeFont: string;
  cellFont: string;
  /** Padding and borders of a header cell around its text box. */
  headExtra: number;
  /** Padding and borders of a body cell around its text box. */
  cellExtra: number;
}

export interface GridColumn {
  name: string;
  dataType: string;
}

/** Width in pixels of a text in a CSS font. */
export type MeasureText = (text: string, font: string) => number;

// Past this many characters a text is wider than the box whatever the font: no need to measure more.
const MEASURED_CHARS = 200;
// The longest texts by character count stand in for the widest: proportional fonts differ little.
const CANDIDATES = 4;

/** A cell's text as far as it can matter: its first characters. */
function textOf(value: unknown): string {
  return cellText(value).slice(0, MEASURED_CHARS);
}

/** The few texts of a column with the most characters, cut to what can matter. */
function longestTexts(rows: readonly Record<string, unknown>[], name: string): string[] {
  const best: string[] = [];
  let shortest = -1;
  for (const row of rows) {
    const value = row[name];
    // Most texts are no longer than those already kept: skip them without building their text.
    if (typeof value === 'string' && best.length === CANDIDATES && value.length <= shortest) {
      continue;
    }
    const text = textOf(value);
    if (best.length === CANDIDATES && text.length <= shortest) continue;
    let at = best.findIndex((other) => text.length > other.length);
    if (at < 0) at = best.length;
    best.splice(at, 0, text);
    if (best.length > CANDIDATES) best.pop();
    shortest = best.length === CANDIDATES ? best[CANDIDATES - 1].length : -1;
  }
  return best;
}

/**
 * Each column's width: the header's name and type (at least `minWidth`) or the widest cell text
 * (at most the text box's width), whichever is wider, plus the cells' own padding and borders. The
 * same widths an automatic table layout would give over all rows, without laying all rows out.
 */
export function columnWidths(
  columns: readonly GridColumn[],
  rows: readonly Record<string, unknown>[],
  metrics: GridMetrics,
  minWidth: number,
  measure: MeasureText,
): number[] {
  // One font after another: switching a canvas's font costs more than measuring with it.
  const names = columns.map((column) => measure(column.name, metrics.nameFont));
  const types = columns.map((column) => measure(column.dataType, metrics.typeFont));
  return columns.map((column, c) => {
    const head = Math.max(minWidth, names[c], types[c]);
    let cell = 0;
    for (const text of longestTexts(rows, column.name)) {
      cell = Math.max(cell, measure(text, metrics.cellFont));
      if (cell >= MAX_CELL_TEXT_WIDTH) break;
    }
    // A pixel spare: a text measured a hair too narrow would end in an ellipsis.
    const body = Math.min(Math.ceil(cell) + 1, MAX_CELL_TEXT_WIDTH) + metrics.cellExtra;
    return Math.max(Math.ceil(head) + 1 + metrics.headExtra, body);
  });
}

/** Where each column starts, and after the last the whole width. */
export function columnOffsets(widths: readonly number[]): number[] {
  const offsets = [0];
  for (const width of widths) offsets.push(offsets[offsets.length - 1] + width);
  return offsets;
}

/** A half-open range of rows or columns. */
export interface Span {
  start: number;
  end: number;
}

/** The rows a view touches. */
export function rowsInView(top: number, height: number, rowHeight: number, count: number): Span {
  return {
    start: Math.floor(Math.max(0, top) / rowHeight),
    end: Math.min(count, Math.ceil((Math.max(0, top) + height) / rowHeight)),
  };
}

/**
 * The rows to draw for a view: those in it plus `overscan` on each side, the edges snapped to
 * multiples of `overscan`, so scrolling less than that keeps the same rows and draws nothing anew.
 */
export function rowSpan(
  top: number,
  height: number,
  rowHeight: number,
  count: number,
  overscan: number,
): Span {
  const inView = rowsInView(top, height, rowHeight, count);
  const start = Math.max(0, Math.floor(inView.start / overscan) * overscan - overscan);
  const end = Math.min(count, Math.ceil(inView.end / overscan) * overscan + overscan);
  return { start: Math.min(start, end), end };
}

/** The columns a view touches and `overscan` more on each side. */
export function columnSpan(
  offsets: readonly number[],
  left: number,
  width: number,
  overscan = 1,
): Span {
  const count = offsets.length - 1;
  let start = 0;
  while (start < count && offsets[start + 1] <= left) start++;
  let end = start;
  while (end < count && offsets[end] < left + width) end++;
  return { start: Math.max(0, start - overscan), end: Math.min(count, end + overscan) };
}

/** Whether the drawn rows and columns hold all of those in view. */
export function covers(drawn: Span, inView: Span): boolean {
  return drawn.start <= inView.start && inView.end <= drawn.end;
}
