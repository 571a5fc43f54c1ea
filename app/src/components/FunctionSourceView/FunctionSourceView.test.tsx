import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPendingBridge, sent, type PendingCall } from '../../test/fakeBridge';
import { renderWithProviders } from '../../test/render';
import { FunctionSourceView, type FunctionSourceViewProps } from './FunctionSourceView';

let calls: PendingCall[];

beforeEach(() => {
  calls = installPendingBridge();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const f: FunctionSourceViewProps = {
  serverId: 'sid',
  schemaName: 'public',
  functionName: 'add',
  args: 'a integer, b integer',
  returnType: 'integer',
  oid: 16384,
};

const valueOf = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
const copyButton = () => screen.getByRole('button', { name: /Cop/ });

describe('FunctionSourceView', () => {
  it('ends with the fixed failure text and the reason when the look-up is rejected', async () => {
    renderWithProviders(<FunctionSourceView {...f} args="" />);
    expect(sent(calls[0])).toEqual([
      'db_get_function_source',
      { schemaName: 'public', functionName: 'add', arguments: '', oid: 16384, serverId: 'sid' },
    ]);
    expect(screen.getByText('Loading source code...')).toBeInTheDocument();
    await act(async () => calls[0].reject('Command db_get_function_source not found'));
    expect(
      screen.getByText('Failed to load function source: Command db_get_function_source not found'),
    ).toBeInTheDocument();
    expect(screen.getByText('public.add() → integer')).toBeInTheDocument();
    expect(valueOf('Language')).toBe('Unknown');
    expect(copyButton()).toBeDisabled();
  });

  it('ends loading for an aggregate: its language, no source and nothing to copy', async () => {
    renderWithProviders(<FunctionSourceView {...f} functionName="total" args="integer" />);
    expect(valueOf('Language')).toBe('Loading...');
    await act(async () =>
      calls[0].resolve({ source: '', language: 'internal', isAggregate: true }),
    );
    expect(valueOf('Language')).toBe('internal');
    expect(screen.queryByText('Loading source code...')).toBeNull();
    expect(
      screen.getByText('An aggregate function: the server prints no source code for it.'),
    ).toBeInTheDocument();
    expect(copyButton()).toBeDisabled();
  });

  it('shows an answered source and copies it, marking the copy for two seconds', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    renderWithProviders(<FunctionSourceView {...f} />);
    await act(async () =>
      calls[0].resolve({ source: 'SELECT a + b', language: 'sql', isAggregate: false }),
    );
    expect(screen.getByText('SELECT a + b')).toBeInTheDocument();
    expect(valueOf('Language')).toBe('sql');

    vi.useFakeTimers();
    await act(async () => fireEvent.click(copyButton()));
    expect(writeText).toHaveBeenCalledWith('SELECT a + b');
    expect(copyButton()).toHaveTextContent('Copied!');
    await act(async () => vi.advanceTimersByTime(2000));
    expect(copyButton()).toHaveTextContent('Copy');

    writeText.mockRejectedValueOnce(new Error('denied'));
    await act(async () => fireEvent.click(copyButton()));
    expect(copyButton()).toHaveTextContent('Copy');
  });

  it('drops the late failure of the function shown before', async () => {
    const { rerender } = renderWithProviders(<FunctionSourceView {...f} />);
    rerender(<FunctionSourceView {...f} functionName="sub" />);
    await act(async () => calls[0].reject('late'));
    expect(screen.getByText('Loading source code...')).toBeInTheDocument();
    expect(screen.queryByText('Failed to load function source')).toBeNull();
    await act(async () =>
      calls[1].resolve({ source: 'SELECT a - b', language: 'sql', isAggregate: false }),
    );
    expect(screen.getByText('SELECT a - b')).toBeInTheDocument();
  });
});
