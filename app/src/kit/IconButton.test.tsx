import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../test/render';
import { IconButton } from './IconButton';

describe('IconButton', () => {
  it('drops its hover text when pressed, and shows it again on the next hover', async () => {
    const user = userEvent.setup();
    const onClick = vi.fn();
    renderWithProviders(<IconButton label="Add Server" icon="+" onClick={onClick} />);
    const button = screen.getByRole('button', { name: 'Add Server' });

    await user.hover(button);
    expect(await screen.findByRole('tooltip')).toHaveTextContent('Add Server');
    await user.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByRole('tooltip')).toBeNull());

    await user.unhover(button);
    await user.hover(button);
    expect(await screen.findByRole('tooltip')).toHaveTextContent('Add Server');
  });
});
