import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../test/render';
import { SHOWN_CELL_CHARS } from './cellCut';
import { DataGrid } from './DataGrid';
import { columnSpan, columnOffsets, rowSpan } from './gridLayout';

// A document without layout: the view is 280 px by 1000 px, and rows are drawn 28 px high.
const VIEW = { clientHeight: 280, clientWidth: 1000 };
const ROW_HEIGHT = 28;

beforeEach(() => {
  for (const [key, value] of Object.entries(VIEW)) {
    Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get: () => value });
  }
});

afterEach(() => {
  for (const key of Object.keys(VIEW)) {
    delete (HTMLElement.prototype as unknown as Record<string, unknown>)[key];
  }
});

function grid(rowCount: number, columnCount: number, text = (r: number, c: number) => `${r}:${c}`) {
  const columns = Array.from({ length: columnCount }, (_, c) => ({
    name: `c${c}`,
    dataType: 'text',
  }));
  const rows = Array.from({ length: rowCount }, (_, r) =>
    Object.fromEntries(columns.map((column, c) => [column.name, text(r, c)])),
  );
  renderWithProviders(<DataGrid columns={columns} rows={rows} minColumnWidth={100} />);
  const table = screen.getByRole('table');
  const scroller = table.closest<HTMLElement>('[data-grid-scroller]')!;
  const scrollTo = (top: number, left = 0) =>
    act(() => {
      scroller.scrollTop = top;
      scroller.scrollLeft = left;
      fireEvent.scroll(scroller);
    });
  const bodyRows = () => within(table).getAllByRole('row').slice(1);
  return { table, scrollTo, bodyRows };
}

describe('DataGrid', () => {
  it('puts only the rows in view and an overscan in the page, down to the last row', () => {
    const { table, scrollTo, bodyRows } = grid(1000, 3);
    expect(table).toHaveAttribute('aria-rowcount', '1001');
    expect(table).toHaveAttribute('aria-colcount', '3');
    const inView = VIEW.clientHeight / ROW_HEIGHT;
    expect(bodyRows().length).toBeGreaterThanOrEqual(inView);
    expect(bodyRows().length).toBeLessThanOrEqual(inView + 20);
    expect(
      within(bodyRows()[0])
        .getAllByRole('cell')
        .map((td) => td.textContent),
    ).toEqual(['0:0', '0:1', '0:2']);

    scrollTo(1000 * ROW_HEIGHT - VIEW.clientHeight);
    const last = bodyRows().at(-1)!;
    expect(last).toHaveAttribute('aria-rowindex', '1001');
    expect(within(last).getAllByRole('cell')[0]).toHaveTextContent('999:0');
    expect(bodyRows().length).toBeLessThanOrEqual(inView + 20);
    expect(screen.queryByText('0:0')).toBeNull();
  });

  it('draws only the columns in view, and the last one when scrolled to the right', () => {
    // Long texts: every column is as wide as a text box may be.
    const { scrollTo, bodyRows } = grid(5, 40, (r, c) => `${r}:${c} ${'x'.repeat(80)}`);
    const headers = () => screen.getAllByRole('columnheader').map((th) => th.textContent);
    expect(headers()[0]).toBe('c0text');
    expect(headers().length).toBeLessThan(10);
    scrollTo(0, 40 * 300);
    expect(headers().at(-1)).toBe('c39text');
    expect(headers().length).toBeLessThan(10);
    const lastCell = within(bodyRows()[0]).getAllByRole('cell').at(-1)!;
    expect(lastCell).toHaveAttribute('aria-colindex', '40');
    expect(lastCell.textContent).toMatch(/^0:39 /);
  });

  it('shows null muted, a missing value plain, objects as JSON', () => {
    renderWithProviders(
      <DataGrid
        columns={[
          { name: 'a', dataType: 'int4' },
          { name: 'b', dataType: 'jsonb' },
        ]}
        rows={[{ a: null, b: { k: [1] } }, { b: true }]}
        minColumnWidth={100}
        classNames={{ null: 'muted' }}
      />,
    );
    const cells = screen.getAllByRole('cell');
    expect(cells.map((td) => td.textContent)).toEqual(['(NULL)', '{"k":[1]}', '(NULL)', 'true']);
    expect(cells[0].firstElementChild).toHaveClass('muted');
    expect(cells[2].firstElementChild).not.toHaveClass('muted');
  });
  it('draws only the start of a huge value with its length, and a copy of it gives it whole', () => {
    const huge = 'x'.repeat(10 * 1024 * 1024 - 1) + 'y';
    renderWithProviders(
      <DataGrid
        columns={[
          { name: 'big', dataType: 'text' },
          { name: 'marker', dataType: 'int4' },
        ]}
        rows={[{ big: huge, marker: 1 }]}
        minColumnWidth={100}
      />,
    );
    const [big, marker] = screen.getAllByRole('cell');
    expect(marker).toHaveTextContent(/^1$/);
    expect(big.textContent).toBe('x'.repeat(SHOWN_CELL_CHARS));
    expect(big.querySelector('[data-mark]')).toHaveAttribute(
      'data-mark',
      `${huge.length.toLocaleString()} chars`,
    );

    const range = document.createRange();
    range.selectNodeContents(big);
    window.getSelection()!.addRange(range);
    const setData = vi.fn();
    fireEvent.copy(big, { clipboardData: { setData } });
    window.getSelection()!.removeAllRanges();
    expect(setData).toHaveBeenCalledTimes(1);
    expect(setData.mock.calls[0][0]).toBe('text/plain');
    expect(setData.mock.calls[0][1] === huge, 'the copy holds the whole value').toBe(true);
  });
});

describe('grid spans', () => {
  it.each([
    // top, height, count: rows in view plus overscan, edges snapped to the overscan
    { top: 0, height: 280, count: 1000, span: { start: 0, end: 20 } },
    { top: 5 * 28, height: 280, count: 1000, span: { start: 0, end: 30 } },
    { top: 500 * 28, height: 280, count: 1000, span: { start: 490, end: 520 } },
    { top: 990 * 28, height: 280, count: 1000, span: { start: 980, end: 1000 } },
    { top: 0, height: 280, count: 4, span: { start: 0, end: 4 } },
    { top: 900, height: 280, count: 0, span: { start: 0, end: 0 } },
  ])('rows from $top px over $height px of $count', ({ top, height, count, span }) => {
    expect(rowSpan(top, height, 28, count, 10)).toEqual(span);
  });

  it.each([
    // widths 100, 200, 300, 100, 100: one column past each edge of the view
    { left: 0, width: 250, span: { start: 0, end: 3 } },
    { left: 150, width: 200, span: { start: 0, end: 4 } },
    { left: 300, width: 300, span: { start: 1, end: 4 } },
    { left: 600, width: 200, span: { start: 2, end: 5 } },
  ])('columns from $left px over $width px', ({ left, width, span }) => {
    expect(columnSpan(columnOffsets([100, 200, 300, 100, 100]), left, width)).toEqual(span);
  });
});
