import { act, fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useNoticeStore } from '../../stores/NoticeStore';
import { renderWithProviders } from '../../test/render';
import { Notices } from './Notices';

beforeEach(() => useNoticeStore.setState({ notices: [] }));

describe('Notices', () => {
  it('shows each notice with its reason until it is closed', () => {
    renderWithProviders(<Notices />);
    act(() =>
      useNoticeStore.getState().show('Password not saved', 'Password store unavailable: x'),
    );
    expect(screen.getByText('Password not saved')).toBeInTheDocument();
    expect(screen.getByText('Password store unavailable: x')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close notice' }));
    expect(screen.queryByText('Password not saved')).toBeNull();
  });
});
