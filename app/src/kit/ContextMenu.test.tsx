import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { renderWithProviders } from '../test/render';
import { ContextMenu, type ContextMenuProps } from './ContextMenu';

function renderMenu(extra: Partial<ContextMenuProps> = {}) {
  const calls: string[] = [];
  const items = [
    { id: 'open', label: 'Open', onClick: () => calls.push('open') },
    { id: 'off', label: 'Disabled', disabled: true, onClick: () => calls.push('off') },
    { id: 'rm', label: 'Remove', danger: true, onClick: () => calls.push('rm') },
  ];
  const onClose = vi.fn(() => calls.push('close'));
  renderWithProviders(
    <div>
      <p>outside</p>
      <ContextMenu x={120} y={80} items={items} onClose={onClose} {...extra} />
    </div>,
  );
  return { calls, onClose };
}

describe('ContextMenu', () => {
  it('opens at once, listing the items in order', async () => {
    renderMenu();
    const items = await screen.findAllByRole('menuitem');
    expect(items.map((item) => item.textContent)).toEqual(['Open', 'Disabled', 'Remove']);
    expect(items[1]).toBeDisabled();
  });

  it('runs an enabled item, then closes', async () => {
    const { calls } = renderMenu();
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Remove' }));
    expect(calls).toEqual(['rm', 'close']);
  });

  it('ignores a disabled item', async () => {
    const { calls } = renderMenu();
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Disabled' }));
    expect(calls).toEqual([]);
  });

  it('closes on Escape and on a click outside', async () => {
    const { onClose } = renderMenu();
    fireEvent.keyDown(await screen.findByRole('menu'), { key: 'Escape' });
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    fireEvent.mouseDown(screen.getByText('outside'));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(2));
  });

  describe('opened for an element', () => {
    function withRow(extra: Partial<ContextMenuProps> = {}) {
      const row = document.createElement('button');
      row.textContent = 'row';
      document.body.append(row);
      onTestFinished(() => row.remove());
      const rendered = renderMenu({ returnFocusTo: row, ...extra });
      return { row, ...rendered };
    }

    it('gives the focus back to it on Escape and on a chosen entry', async () => {
      const escaped = withRow();
      fireEvent.keyDown(await screen.findByRole('menu'), { key: 'Escape' });
      expect(escaped.onClose).toHaveBeenCalledTimes(1);
      expect(document.activeElement).toBe(escaped.row);

      escaped.row.blur();
      fireEvent.click(screen.getByRole('menuitem', { name: 'Open' }));
      expect(escaped.calls).toEqual(['close', 'open', 'close']);
      expect(document.activeElement).toBe(escaped.row);
    });

    it('leaves the focus alone on a click outside', async () => {
      const { row, onClose } = withRow();
      await screen.findByRole('menu');
      row.blur();
      fireEvent.mouseDown(screen.getByText('outside'));
      await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
      expect(document.activeElement).not.toBe(row);
    });

    it('focuses the first entry at once when opened from the keyboard', async () => {
      withRow({ focusFirstItem: true });
      const first = await screen.findByRole('menuitem', { name: 'Open' });
      await waitFor(() => expect(document.activeElement).toBe(first));
      fireEvent.keyDown(first, { key: 'ArrowDown' });
      // the disabled entry is passed over
      expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Remove' }));
    });
  });
});
