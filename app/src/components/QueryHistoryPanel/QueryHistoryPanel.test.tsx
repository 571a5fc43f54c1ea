import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useQueryHistoryStore, type QueryHistoryEntry } from '../../stores/QueryHistoryStore';
import { renderWithProviders } from '../../test/render';
import { QueryHistoryPanel } from './QueryHistoryPanel';

const NOW = Date.parse('2026-12-17T12:00:00.000Z');

afterEach(() => {
  act(() => useQueryHistoryStore.setState({ history: [] }));
  vi.useRealTimers();
  vi.restoreAllMocks();
});

let nextId = 0;
function entry(fields: Partial<QueryHistoryEntry>): QueryHistoryEntry {
  return {
    id: `e${nextId++}`,
    sql: 'select 1',
    executedAt: new Date(NOW - 30_000).toISOString(),
    durationMs: 12,
    serverId: 'a',
    database: 'db',
    status: 'success',
    ...fields,
  };
}

function renderPanel(history: QueryHistoryEntry[], serverId?: string) {
  useQueryHistoryStore.setState({ history });
  const onSelectQuery = vi.fn();
  const onClose = vi.fn();
  renderWithProviders(
    <QueryHistoryPanel serverId={serverId} onSelectQuery={onSelectQuery} onClose={onClose} />,
  );
  return { onSelectQuery, onClose };
}

const cards = () =>
  screen.queryAllByTitle(/./).filter((el) => el.getAttribute('role') === 'button');
const clearAll = () => screen.getByRole('button', { name: 'Clear All' });

describe('QueryHistoryPanel', () => {
  it('lists one server newest first with status, age, duration, rows, preview and error', () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    const threeLines = 'SELECT a,\n       b\n  FROM   t\n';
    renderPanel(
      [
        entry({ sql: threeLines, rowCount: 1234, durationMs: 1234 }),
        entry({ serverId: 'b', sql: 'select other' }),
        entry({
          sql: 'select broken',
          status: 'error',
          errorMessage: 'Query failed: db error',
          executedAt: new Date(NOW - 61 * 60_000).toISOString(),
        }),
        entry({
          sql: 'x'.repeat(101),
          status: 'cancelled',
          executedAt: new Date(NOW - 25 * 3_600_000).toISOString(),
        }),
        entry({
          sql: 'COMMIT',
          status: 'rolledBack',
          errorMessage: 'Transaction rolled back: the server answered ROLLBACK',
        }),
      ],
      'a',
    );
    const shown = cards();
    expect(shown.map((card) => card.title)).toEqual([
      threeLines,
      'select broken',
      'x'.repeat(101),
      'COMMIT',
    ]);
    const first = within(shown[0]);
    expect(first.getByLabelText('success')).toBeInTheDocument();
    expect(first.getByText('just now')).toBeInTheDocument();
    expect(first.getByText('1.23s')).toBeInTheDocument();
    expect(first.getByText(`${(1234).toLocaleString()} rows`)).toBeInTheDocument();
    expect(first.getByText('SELECT a, b FROM t')).toBeInTheDocument();

    const second = within(shown[1]);
    expect(second.getByLabelText('error')).toBeInTheDocument();
    expect(second.getByText('1h ago')).toBeInTheDocument();
    expect(second.getByText('Query failed: db error')).toBeInTheDocument();
    expect(second.queryByText(/rows/)).toBeNull();

    const third = within(shown[2]);
    expect(third.getByLabelText('cancelled')).toBeInTheDocument();
    expect(
      third.getByText(new Date(NOW - 25 * 3_600_000).toLocaleDateString()),
    ).toBeInTheDocument();
    expect(third.getByText(`${'x'.repeat(100)}...`)).toBeInTheDocument();

    const fourth = within(shown[3]);
    expect(fourth.getByLabelText('rolled back')).toBeInTheDocument();
    expect(fourth.queryByLabelText('success')).toBeNull();
    expect(
      fourth.getByText('Transaction rolled back: the server answered ROLLBACK'),
    ).toBeInTheDocument();
  });

  it('without a server id lists every server', () => {
    renderPanel([entry({}), entry({ serverId: 'b' })]);
    expect(cards()).toHaveLength(2);
  });

  it('"Clear All" is disabled when the shown server has nothing, and otherwise clears every server', () => {
    renderPanel([entry({ serverId: 'b' })], 'a');
    expect(
      screen.getByText('No queries in history yet. Execute a query to see it here.'),
    ).toBeInTheDocument();
    expect(clearAll()).toBeDisabled();

    act(() => useQueryHistoryStore.setState({ history: [entry({}), entry({ serverId: 'b' })] }));
    expect(clearAll()).toBeEnabled();
    fireEvent.click(clearAll());
    expect(useQueryHistoryStore.getState().history).toEqual([]);
    expect(clearAll()).toBeDisabled();
  });

  it('a card puts its statement back; copy and remove do not', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const kept = entry({ sql: 'select kept' });
    const { onSelectQuery, onClose } = renderPanel([entry({ sql: 'select 2' }), kept], 'a');

    fireEvent.click(cards()[1]);
    expect(onSelectQuery).toHaveBeenCalledWith('select kept');

    fireEvent.click(within(cards()[1]).getByTitle('Copy to clipboard'));
    expect(writeText).toHaveBeenCalledWith('select kept');
    const mark = await within(cards()[1]).findByText('Copied!');
    // The copy and remove buttons hide once the pointer leaves the card; the mark must not.
    const buttons = within(cards()[1]).getByTitle('Copy to clipboard').parentElement!;
    expect(buttons.contains(mark)).toBe(false);
    expect(within(cards()[0]).queryByText('Copied!')).toBeNull();
    act(() => vi.advanceTimersByTime(2_000));
    expect(screen.queryByText('Copied!')).toBeNull();

    fireEvent.click(within(cards()[0]).getByTitle('Remove from history'));
    expect(useQueryHistoryStore.getState().history).toEqual([kept]);
    expect(onSelectQuery).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a refused clipboard write shows no mark', async () => {
    const writeText = vi.fn().mockRejectedValue(new DOMException('denied', 'NotAllowedError'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    renderPanel([entry({})], 'a');
    fireEvent.click(screen.getByTitle('Copy to clipboard'));
    await act(async () => {});
    expect(writeText).toHaveBeenCalled();
    expect(screen.queryByText('Copied!')).toBeNull();
  });
});
