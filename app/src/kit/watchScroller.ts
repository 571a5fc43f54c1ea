/**
 * Calls `update` now and whenever `scroller` scrolls or changes size (it may have done either
 * before a list was attached to it); answers the function that stops watching.
 */
export function watchScroller(scroller: HTMLElement, update: () => void): () => void {
  update();
  scroller.addEventListener('scroll', update, { passive: true });
  const observer = new ResizeObserver(update);
  observer.observe(scroller);
  return () => {
    scroller.removeEventListener('scroll', update);
    observer.disconnect();
  };
}
