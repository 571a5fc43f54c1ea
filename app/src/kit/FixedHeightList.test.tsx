import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FixedHeightList } from './FixedHeightList';

const ITEMS = Array.from({ length: 10_000 }, (_, i) => `row ${i}`);

/** A scroller of 280 px showing whatever `scrollTo` asks for, as a browser's would. */
function scroller() {
  const element = document.createElement('div');
  Object.defineProperty(element, 'clientHeight', { value: 280 });
  element.scrollTo = ((options: ScrollToOptions) => {
    element.scrollTop = options.top ?? 0;
  }) as typeof element.scrollTo;
  return element;
}

function renderList(element: HTMLElement, keepInView?: number) {
  return render(
    <FixedHeightList
      scroller={element}
      items={ITEMS}
      rowHeight={28}
      getKey={(item) => item}
      renderItem={(item) => <span>{item}</span>}
      keepInView={keepInView}
      overscan={2}
    />,
  );
}

const drawn = () => screen.getAllByText(/^row /).map((el) => el.textContent);

describe('FixedHeightList', () => {
  it('draws only the rows in view and a few beyond, over the whole height', () => {
    const { container } = renderList(scroller());
    expect(drawn()).toEqual(Array.from({ length: 12 }, (_, i) => `row ${i}`));
    expect((container.firstChild as HTMLElement).style.height).toBe(`${10_000 * 28}px`);
  });

  it('scrolls the least that shows the row to keep in view, and draws it at once', () => {
    const element = scroller();
    const { rerender } = renderList(element, 9_999);
    expect(element.scrollTop).toBe(10_000 * 28 - 280);
    expect(drawn()).toContain('row 9999');
    rerender(
      <FixedHeightList
        scroller={element}
        items={ITEMS}
        rowHeight={28}
        getKey={(item) => item}
        renderItem={(item) => <span>{item}</span>}
        keepInView={5_000}
        overscan={2}
      />,
    );
    expect(element.scrollTop).toBe(5_000 * 28);
    expect(drawn()[0]).toBe('row 4998');
  });
});
