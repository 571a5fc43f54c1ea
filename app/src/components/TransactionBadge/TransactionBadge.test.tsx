import { act, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useTransactionStore } from '../../stores/TransactionStore';
import { renderWithProviders } from '../../test/render';
import { TransactionBadge } from './TransactionBadge';

afterEach(() => useTransactionStore.setState({ byServer: {} }));

describe('TransactionBadge', () => {
  it("follows its own server's state only", () => {
    renderWithProviders(<TransactionBadge serverId="s1" />);
    expect(screen.queryByRole('status')).toBeNull();
    const steps = [
      { server: 's1', status: 'inTransaction', shown: 'Transaction open' },
      { server: 's2', status: 'idle', shown: 'Transaction open' },
      { server: 's1', status: 'failed', shown: 'Transaction failed' },
      { server: 's1', status: 'idle', shown: null },
    ] as const;
    for (const { server, status, shown } of steps) {
      act(() => useTransactionStore.getState().setTransactionStatus(server, status));
      expect(screen.queryByRole('status')?.textContent ?? null).toBe(shown);
    }
  });
});
