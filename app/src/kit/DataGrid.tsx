import { memo, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent } from 'react';
import { cellText } from '../format';
import { copiedText, shownText, type CutCell } from './cellCut';
import classes from './DataGrid.module.css';
import {
  columnOffsets,
  columnSpan,
  columnWidths,
  covers,
  rowSpan,
  rowsInView,
  type GridColumn,
  type GridMetrics,
  type MeasureText,
  type Span,
} from './gridLayout';
import { watchScroller } from './watchScroller';

type GridRow = Record<string, unknown>;

/** Class names through which a view gives the grid its look. */
export interface DataGridClassNames {
  /** The scrolling box. */
  scroller?: string;
  headCell?: string;
  /** The box around a header's name and type. */
  head?: string;
  name?: string;
  type?: string;
  cell?: string;
  /** The box around a cell's text. */
  text?: string;
  /** Added to the text box of a null value. */
  null?: string;
}

export interface DataGridProps {
  columns: readonly GridColumn[];
  rows: readonly GridRow[];
  /** The narrowest a column's header may be. */
  minColumnWidth: number;
  classNames?: DataGridClassNames;
}

/** Rows drawn beyond each edge of the view (the drawn rows change in steps of this many). */
const ROW_OVERSCAN = 10;
/** Used until the grid has measured a row, and where nothing is laid out (a test document). */
const FALLBACK_ROW_HEIGHT = 28;

const join = (...names: (string | undefined | false)[]) => names.filter(Boolean).join(' ');

interface Layout {
  offsets: number[];
  rowHeight: number;
  rowCount: number;
}

/** The rows and columns in the page, and the layout they were chosen with. */
interface Drawn {
  rows: Span;
  columns: Span;
  layout: Layout;
}

function drawnFor(view: View, layout: Layout): Drawn {
  return {
    rows: rowSpan(view.top, view.height, layout.rowHeight, layout.rowCount, ROW_OVERSCAN),
    columns: columnSpan(layout.offsets, view.left, view.width),
    layout,
  };
}

/** Whether the drawn rows and columns hold everything in the view. */
function holdsView(drawn: Drawn, view: View): boolean {
  const { rowHeight, rowCount, offsets } = drawn.layout;
  return (
    covers(drawn.rows, rowsInView(view.top, view.height, rowHeight, rowCount)) &&
    covers(drawn.columns, columnSpan(offsets, view.left, view.width, 0))
  );
}

interface View {
  top: number;
  left: number;
  width: number;
  height: number;
}

// Without a measured size yet (or in a test document) the window's size is a fair guess.
function viewOf(scroller: HTMLElement | null): View {
  return {
    top: scroller?.scrollTop ?? 0,
    left: scroller?.scrollLeft ?? 0,
    width: scroller?.clientWidth || window.innerWidth,
    height: scroller?.clientHeight || window.innerHeight,
  };
}

let context: OffscreenCanvasRenderingContext2D | null | undefined;
let contextFont = '';

/** Text widths from the engine's own font metrics; a rough guess where there are none. */
const measureText: MeasureText = (text, font) => {
  if (context === undefined) {
    context =
      typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(1, 1).getContext('2d');
  }
  if (!context || !font) return text.length * 7;
  if (font !== contextFont) {
    context.font = font;
    contextFont = font;
  }
  return context.measureText(text).width;
};

function fontOf(element: Element): string {
  const style = getComputedStyle(element);
  return (
    style.font ||
    `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`.trim()
  );
}

/** Reads what the grid needs from the sample cells of its first draw. */
function measureSample(table: HTMLTableElement): GridMetrics {
  const width = (element: Element | null) => element?.getBoundingClientRect().width ?? 0;
  const pick = (selector: string) => table.querySelector(`[data-sample="${selector}"]`);
  const [headCell, head, name, type, row, cell, text] = [
    'headCell',
    'head',
    'name',
    'type',
    'row',
    'cell',
    'text',
  ].map(pick);
  return {
    rowHeight: row?.getBoundingClientRect().height || FALLBACK_ROW_HEIGHT,
    nameFont: name ? fontOf(name) : '',
    typeFont: type ? fontOf(type) : '',
    cellFont: text ? fontOf(text) : '',
    headExtra: Math.max(0, width(headCell) - width(head)),
    cellExtra: Math.max(0, width(cell) - width(text)),
  };
}

interface CellProps {
  value: unknown;
  column: number;
  classNames: DataGridClassNames;
}

function Cell({ value, column, classNames }: CellProps) {
  const { text, mark } = shownText(cellText(value));
  return (
    <td className={classNames.cell} aria-colindex={column + 1}>
      <div
        className={join(
          classes.text,
          classNames.text,
          value === null && classNames.null,
          mark !== null && classes.cut,
        )}
      >
        {mark === null ? (
          text
        ) : (
          <>
            <span className={classes.shown} data-cut-cell="">
              {text}
            </span>
            {/* Drawn by the style sheet, so a copy of the selection never holds it. */}
            <span className={classes.mark} data-mark={mark} />
          </>
        )}
      </div>
    </td>
  );
}

/** The cells in the grid's page that show only the start of their value, with the whole value. */
function cutCells(
  scroller: HTMLElement,
  rows: readonly GridRow[],
  columns: readonly GridColumn[],
): CutCell[] {
  return [...scroller.querySelectorAll<HTMLElement>('[data-cut-cell]')].map((shown) => {
    const row = Number(shown.closest('tr')?.dataset.index);
    const column = Number(shown.closest('td')?.getAttribute('aria-colindex')) - 1;
    return { shown, full: cellText(rows[row][columns[column].name]) };
  });
}

interface RowProps {
  row: GridRow;
  index: number;
  columns: readonly GridColumn[];
  span: Span;
  classNames: DataGridClassNames;
}

const Row = memo(function Row({ row, index, columns, span, classNames }: RowProps) {
  const cells = [];
  for (let c = span.start; c < span.end; c++) {
    cells.push(<Cell key={c} value={row[columns[c].name]} column={c} classNames={classNames} />);
  }
  return (
    <tr aria-rowindex={index + 2} data-index={index}>
      {span.start > 0 && <td className={classes.gap} aria-hidden />}
      {cells}
      {span.end < columns.length && <td className={classes.gap} aria-hidden />}
    </tr>
  );
});

function HeadCell({
  column,
  index,
  classNames,
}: {
  column: GridColumn;
  index: number;
  classNames: DataGridClassNames;
}) {
  return (
    <th className={join(classes.headCell, classNames.headCell)} aria-colindex={index + 1}>
      <div className={classNames.head}>
        <div className={classNames.name}>{column.name}</div>
        <div className={classNames.type}>{column.dataType}</div>
      </div>
    </th>
  );
}

/** One header cell and one body cell, drawn once so the grid can read its fonts and spacing. */
function Sample({ column, classNames }: { column?: GridColumn; classNames: DataGridClassNames }) {
  return (
    <table className={classes.table}>
      <thead>
        <tr>
          <th className={join(classes.headCell, classNames.headCell)} data-sample="headCell">
            <div className={classNames.head} data-sample="head">
              <div className={classNames.name} data-sample="name">
                {column?.name ?? 'name'}
              </div>
              <div className={classNames.type} data-sample="type">
                {column?.dataType ?? 'type'}
              </div>
            </div>
          </th>
        </tr>
      </thead>
      <tbody>
        <tr data-sample="row">
          <td className={classNames.cell} data-sample="cell">
            <div className={join(classes.text, classNames.text)} data-sample="text">
              0
            </div>
          </td>
        </tr>
      </tbody>
    </table>
  );
}

const NO_CLASSES: DataGridClassNames = {};

/**
 * A table of query rows that draws only the rows and columns in (or near) the scrolled view, with
 * a header that stays on top. The columns are as wide as their widest text (up to the text box's
 * limit), worked out from the data, so they keep their widths while the drawn part changes. It
 * stays a table to assistive technology, which learns the whole size from the row and column
 * counts and indexes.
 */
export function DataGrid({
  columns,
  rows,
  minColumnWidth,
  classNames = NO_CLASSES,
}: DataGridProps) {
  const scrollerRef = useRef<HTMLDivElement>(null);
  const sampleRef = useRef<HTMLDivElement>(null);
  const [metrics, setMetrics] = useState<GridMetrics | null>(null);

  const layout = useMemo<Layout | null>(
    () =>
      metrics && {
        offsets: columnOffsets(columnWidths(columns, rows, metrics, minColumnWidth, measureText)),
        rowHeight: metrics.rowHeight,
        rowCount: rows.length,
      },
    [columns, rows, metrics, minColumnWidth],
  );
  // What is drawn stays while it holds the view; new data is drawn for the last view known.
  const [held, setHeld] = useState<{ view: View; drawn: Drawn | null }>(() => ({
    view: viewOf(null),
    drawn: null,
  }));
  const drawn =
    layout && (held.drawn?.layout === layout ? held.drawn : drawnFor(held.view, layout));
  const drawnRef = useRef(drawn);
  useLayoutEffect(() => {
    drawnRef.current = drawn;
  });

  // The fonts and spacing come from the views' style sheets: measured once, before the first paint.
  useLayoutEffect(() => {
    if (metrics || !sampleRef.current) return;
    const table = sampleRef.current.querySelector('table');
    if (!table) return;
    // The sample sits in a box styled as the scroller, so its size is the view's.
    setHeld({ view: viewOf(sampleRef.current), drawn: null });
    setMetrics(measureSample(table));
  }, [metrics]);

  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const update = () => {
      const view = viewOf(scroller);
      const current = drawnRef.current;
      if (current && !holdsView(current, view)) {
        setHeld({ view, drawn: drawnFor(view, current.layout) });
      }
    };
    return watchScroller(scroller, update);
  }, [layout]);

  if (!drawn) {
    return (
      <div ref={sampleRef} className={join(classes.scroller, classNames.scroller)}>
        <Sample column={columns[0]} classNames={classNames} />
      </div>
    );
  }

  const { offsets, rowHeight } = drawn.layout;
  const total = offsets[offsets.length - 1];
  const { start: firstColumn, end: endColumn } = drawn.columns;
  const before = offsets[firstColumn];
  const after = total - offsets[endColumn];
  const cols = [];
  const heads = [];
  for (let c = firstColumn; c < endColumn; c++) {
    cols.push(<col key={c} style={{ width: offsets[c + 1] - offsets[c] }} />);
    heads.push(<HeadCell key={c} column={columns[c]} index={c} classNames={classNames} />);
  }
  const body = [];
  for (let r = drawn.rows.start; r < drawn.rows.end; r++) {
    body.push(
      <Row
        key={r}
        row={rows[r]}
        index={r}
        columns={columns}
        span={drawn.columns}
        classNames={classNames}
      />,
    );
  }
  // A copy holds the whole value of a cell that shows only its start.
  const onCopy = (event: ClipboardEvent<HTMLDivElement>) => {
    const selection = window.getSelection();
    if (!selection) return;
    const text = copiedText(selection, cutCells(event.currentTarget, rows, columns));
    if (text === null) return;
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
  };
  const spanAll = endColumn - firstColumn + (before > 0 ? 1 : 0) + (after > 0 ? 1 : 0) || 1;
  const spacer = (height: number) =>
    height > 0 && (
      <tr aria-hidden className={classes.spacer}>
        <td colSpan={spanAll} style={{ height }} />
      </tr>
    );

  return (
    <div
      ref={scrollerRef}
      className={join(classes.scroller, classNames.scroller)}
      // Focusable, so the arrow and page keys scroll it.
      tabIndex={0}
      data-grid-scroller=""
      onCopy={onCopy}
    >
      <table
        className={classes.table}
        style={{ width: total }}
        aria-rowcount={rows.length + 1}
        aria-colcount={columns.length}
      >
        <colgroup>
          {before > 0 && <col style={{ width: before }} />}
          {cols}
          {after > 0 && <col style={{ width: after }} />}
        </colgroup>
        <thead>
          <tr aria-rowindex={1}>
            {before > 0 && <th className={join(classes.headCell, classes.gap)} aria-hidden />}
            {heads}
            {after > 0 && <th className={join(classes.headCell, classes.gap)} aria-hidden />}
          </tr>
        </thead>
        <tbody>
          {spacer(drawn.rows.start * rowHeight)}
          {body}
          {spacer((rows.length - drawn.rows.end) * rowHeight)}
        </tbody>
      </table>
    </div>
  );
}
