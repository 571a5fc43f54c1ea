import { afterEach, describe, expect, it } from 'vitest';
import { copiedText, SHOWN_CELL_CHARS, shownText } from './cellCut';

describe('shownText', () => {
  // The mark counts in the page's digit grouping.
  it.each([
    { length: 0, shown: 0, cut: false },
    { length: SHOWN_CELL_CHARS, shown: SHOWN_CELL_CHARS, cut: false },
    { length: SHOWN_CELL_CHARS + 1, shown: SHOWN_CELL_CHARS, cut: true },
    { length: 10 * 1024 * 1024, shown: SHOWN_CELL_CHARS, cut: true },
  ])('$length characters: $shown drawn', ({ length, shown, cut }) => {
    const full = 'x'.repeat(length);
    const drawn = shownText(full);
    expect(drawn.text).toBe(full.slice(0, shown));
    expect(drawn.mark).toBe(cut ? `${length.toLocaleString()} chars` : null);
  });
});

describe('copiedText', () => {
  // A row as the grid draws it: a plain cell, a cut cell, a plain cell, another cut cell.
  function fixture() {
    document.body.innerHTML =
      '<p><span id="id">id 1</span><span id="a">abc</span><span id="z">z</span><span id="b">pqr</span></p>';
    const node = (id: string) => document.getElementById(id)!;
    const cells = [
      { shown: node('a'), full: 'abcdef' },
      { shown: node('b'), full: 'pqrstu' },
    ];
    const select = (from: [string, number], to: [string, number]) => {
      const range = document.createRange();
      range.setStart(node(from[0]).firstChild!, from[1]);
      range.setEnd(node(to[0]).firstChild!, to[1]);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      return selection;
    };
    return { cells, select };
  }

  afterEach(() => {
    window.getSelection()?.removeAllRanges();
    document.body.innerHTML = '';
  });

  it.each([
    // A cut cell selected to the end of its drawn start gives its whole value from there on.
    { from: ['id', 0], to: ['b', 3], copied: 'id 1abcdefzpqrstu' },
    { from: ['a', 1], to: ['z', 1], copied: 'bcdefz' },
    { from: ['z', 0], to: ['b', 3], copied: 'zpqrstu' },
    // Ending inside a drawn start copies just what was selected of it.
    { from: ['id', 0], to: ['b', 2], copied: 'id 1abcdefzpq' },
    { from: ['a', 0], to: ['a', 2], copied: null },
    // No cut cell selected: the page's own copy stands.
    { from: ['id', 1], to: ['id', 3], copied: null },
    { from: ['z', 0], to: ['z', 0], copied: null },
  ] as const)('selection $from to $to', ({ from, to, copied }) => {
    const { cells, select } = fixture();
    expect(copiedText(select([...from], [...to]), cells)).toBe(copied);
  });
});
