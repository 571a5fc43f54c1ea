// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { rovingTabId, scrollToShow, tabListTarget } from './tabStrip';

describe('tabListTarget', () => {
  it.each([
    ['ArrowRight', 1, 2],
    ['ArrowRight', 3, 0],
    ['ArrowLeft', 2, 1],
    ['ArrowLeft', 0, 3],
    ['Home', 2, 0],
    ['End', 0, 3],
    ['Delete', 1, null],
    ['ArrowDown', 1, null],
    ['Enter', 1, null],
  ] as const)('%s from %i of four tabs goes to %s', (key, from, to) => {
    expect(tabListTarget(key, from, 4)).toBe(to);
  });

  it('stays on the only tab and takes nothing in an empty list', () => {
    expect(tabListTarget('ArrowRight', 0, 1)).toBe(0);
    expect(tabListTarget('ArrowLeft', 0, 1)).toBe(0);
    expect(tabListTarget('Home', -1, 0)).toBeNull();
  });
});

describe('rovingTabId', () => {
  it.each([
    [['a', 'b', 'c'], 'b', 'b'],
    // the active tab belongs to a server the strip does not show
    [['a', 'b'], 'x', 'a'],
    [['a', 'b'], null, 'a'],
    [[], 'x', null],
  ])('shown %j with %s active puts %s in the Tab order', (shown, active, expected) => {
    expect(rovingTabId(shown, active)).toBe(expected);
  });
});

describe('scrollToShow', () => {
  // A view 300 px wide scrolled to 200: it shows 200–500.
  it.each([
    ['inside the view', { left: 250, width: 100 }, 200],
    ['touching both edges', { left: 200, width: 300 }, 200],
    ['past the right edge', { left: 450, width: 130 }, 280],
    ['wholly right of the view', { left: 1312, width: 129 }, 1141],
    ['past the left edge', { left: 150, width: 100 }, 150],
    ['wholly left of the view', { left: 0, width: 100 }, 0],
    ['wider than the view', { left: 400, width: 400 }, 400],
  ])('an item %s', (_, item, expected) => {
    expect(scrollToShow(200, 300, item)).toBe(expected);
  });
});
