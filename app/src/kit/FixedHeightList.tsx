import { useLayoutEffect, useState, type ReactNode } from 'react';
import classes from './FixedHeightList.module.css';
import { watchScroller } from './watchScroller';

export interface FixedHeightListProps<T> {
  /** The element that scrolls the list (the list may sit below other content inside it). */
  scroller: HTMLElement;
  items: readonly T[];
  rowHeight: number;
  getKey: (item: T) => string;
  renderItem: (item: T, index: number) => ReactNode;
  /** A row to keep in view: the list scrolls the least that shows it whenever it changes. */
  keepInView?: number;
  /** Rows drawn beyond each edge of the view. */
  overscan?: number;
}

interface View {
  top: number;
  height: number;
}

// Without a measured height yet (or in a test document) the window's height is a fair guess.
function viewOf(scroller: HTMLElement): View {
  return { top: scroller.scrollTop, height: scroller.clientHeight || window.innerHeight };
}

/**
 * Draws only the rows of a long list that lie in (or near) the scrolled view, all of one height.
 * The view is read from the scroller synchronously, so the first rows are there at the first
 * paint, without waiting for a measurement pass.
 */
export function FixedHeightList<T>({
  scroller,
  items,
  rowHeight,
  getKey,
  renderItem,
  keepInView,
  overscan = 10,
}: FixedHeightListProps<T>) {
  const [view, setView] = useState<View>(() => viewOf(scroller));

  useLayoutEffect(() => {
    const update = () =>
      setView((current) => {
        const next = viewOf(scroller);
        return next.top === current.top && next.height === current.height ? current : next;
      });
    return watchScroller(scroller, update);
  }, [scroller]);

  useLayoutEffect(() => {
    if (keepInView === undefined || keepInView < 0) return;
    const { top, height } = viewOf(scroller);
    const rowTop = keepInView * rowHeight;
    let next = top;
    if (rowTop < top) next = rowTop;
    else if (rowTop + rowHeight > top + height) next = rowTop + rowHeight - height;
    if (next === top) return;
    scroller.scrollTo?.({ top: next, behavior: 'instant' });
    // Draw the rows at once rather than when the scroll event arrives.
    // eslint-disable-next-line react-hooks/set-state-in-effect -- reads the DOM, as only an effect may
    setView(viewOf(scroller));
  }, [keepInView, rowHeight, scroller]);

  const first = Math.max(0, Math.floor(view.top / rowHeight) - overscan);
  const last = Math.min(items.length, Math.ceil((view.top + view.height) / rowHeight) + overscan);
  return (
    <div className={classes.list} style={{ height: items.length * rowHeight }}>
      <div className={classes.window} style={{ top: first * rowHeight }}>
        {items.slice(first, last).map((item, offset) => (
          <div key={getKey(item)} className={classes.row} style={{ height: rowHeight }}>
            {renderItem(item, first + offset)}
          </div>
        ))}
      </div>
    </div>
  );
}
