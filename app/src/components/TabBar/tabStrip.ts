// The tab strip's keyboard focus and its sideways scrolling, kept apart from the DOM.

/**
 * The position a key moves the focus to in a tab list of `count` tabs, from `current`; null for
 * a key the list does not take. Left and Right wrap around at the ends.
 */
export function tabListTarget(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowLeft':
      return current <= 0 ? count - 1 : current - 1;
    case 'ArrowRight':
      return current >= count - 1 ? 0 : current + 1;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/**
 * The one tab in the Tab order: the active tab when the strip shows it, else the first shown, so
 * the list stays reachable while the strip shows another server's tabs.
 */
export function rovingTabId(shownIds: readonly string[], activeId: string | null): string | null {
  if (activeId !== null && shownIds.includes(activeId)) return activeId;
  return shownIds[0] ?? null;
}

/** A horizontal span, in the strip's content coordinates. */
export interface Span {
  left: number;
  width: number;
}

/**
 * The strip's scroll offset that shows `item` with the least movement from `scrollLeft`, for a
 * view `viewWidth` wide. An item wider than the view shows its start.
 */
export function scrollToShow(scrollLeft: number, viewWidth: number, item: Span): number {
  const right = item.left + item.width;
  if (item.left < scrollLeft || item.width > viewWidth) return item.left;
  if (right > scrollLeft + viewWidth) return right - viewWidth;
  return scrollLeft;
}
