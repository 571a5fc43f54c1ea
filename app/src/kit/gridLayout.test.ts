import { describe, expect, it } from 'vitest';
import { columnWidths, type GridMetrics } from './gridLayout';

const metrics: GridMetrics = {
  rowHeight: 28,
  nameFont: 'name',
  typeFont: 'type',
  cellFont: 'cell',
  headExtra: 20,
  cellExtra: 24,
};
// Ten pixels a character in every font: widths are easy to read.
const measure = (text: string) => text.length * 10;

describe('columnWidths', () => {
  it.each([
    // header at least the minimum, cells at most the text box, plus padding and borders
    { name: 'id', type: 'int4', cells: ['1', '22'], width: 100 + 1 + 20 },
    { name: 'a_rather_long_header', type: 'text', cells: ['x'], width: 200 + 1 + 20 },
    { name: 'n', type: 'character varying(255)', cells: [], width: 220 + 1 + 20 },
    { name: 'note', type: 'text', cells: ['x'.repeat(15), null, 'y'], width: 150 + 1 + 24 },
    { name: 'doc', type: 'jsonb', cells: ['z'.repeat(5000)], width: 300 + 24 },
    { name: 'obj', type: 'jsonb', cells: [{ key: 'value'.repeat(3) }], width: 250 + 1 + 24 },
  ])('$name: $width px', ({ name, type, cells, width }) => {
    const rows = cells.map((value) => ({ [name]: value }));
    expect(columnWidths([{ name, dataType: type }], rows, metrics, 100, measure)).toEqual([width]);
  });

  it('finds the longest text wherever it stands among many rows', () => {
    const rows = Array.from({ length: 1000 }, (_, r) => ({ c: r === 637 ? 'w'.repeat(18) : 'ab' }));
    expect(columnWidths([{ name: 'c', dataType: 't' }], rows, metrics, 10, measure)).toEqual([
      180 + 1 + 24,
    ]);
  });
});
