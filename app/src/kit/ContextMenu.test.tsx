import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../test/render';
import { ContextMenu } from './ContextMenu';

function renderMenu() {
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
      <ContextMenu x={120} y={80} items={items} onClose={onClose} />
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
});
