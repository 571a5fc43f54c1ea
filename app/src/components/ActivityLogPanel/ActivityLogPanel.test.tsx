import { act, fireEvent, screen, within } from '@testing-library/react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../../test/render';
import { ActivityLogPanel } from './ActivityLogPanel';
import { createActivityLogStore, type ActivityLogStore } from '../../stores/ActivityLogStore';

const KEY = 'activityLog.sondrel.panelOpen';

let store: ActivityLogStore;

beforeEach(() => {
  store = createActivityLogStore('sondrel');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function renderPanel() {
  return renderWithProviders(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 400, itemHeight: 20 }}>
      <ActivityLogPanel toolId="sondrel" useStore={store} />
    </VirtuosoMockContext.Provider>,
  );
}

function add(
  message: string,
  fields: { level?: 'debug' | 'info' | 'error'; details?: string } = {},
) {
  act(() =>
    store.getState().addEntry({ level: fields.level ?? 'info', message, details: fields.details }),
  );
}

const header = () => screen.getByRole('button', { name: /Activity Log/ });
const rows = () => screen.queryAllByRole('button').filter((el) => el.hasAttribute('aria-selected'));

describe('ActivityLogPanel', () => {
  it('counts entries in the header and shows the empty text when there are none', () => {
    localStorage.setItem(KEY, 'true');
    renderPanel();
    expect(header()).toHaveTextContent('0 entries');
    expect(header()).toHaveAttribute('aria-controls', 'activity-log-content-sondrel');
    expect(screen.getByText('Keine Log-Einträge vorhanden')).toBeInTheDocument();
    expect(screen.getByLabelText('Logs exportieren')).toBeDisabled();
    expect(screen.getByLabelText('Alle Logs löschen')).toBeDisabled();
    add('Connected');
    expect(header()).toHaveTextContent('1 entry');
    expect(rows()).toHaveLength(1);
  });

  it('tells a filter that hides everything from an empty log', () => {
    localStorage.setItem(KEY, 'true');
    renderPanel();
    add('only debug', { level: 'debug' });
    expect(screen.getByText('Keine Einträge entsprechen dem Filter')).toBeInTheDocument();
    expect(screen.getByLabelText('Logs exportieren')).toBeEnabled();
  });

  it('opens details for a chosen row and closes them when it is chosen again', () => {
    localStorage.setItem(KEY, 'true');
    renderPanel();
    add('Query failed', { level: 'error', details: 'syntax error' });
    fireEvent.click(rows()[0]);
    const pane = screen.getByRole('dialog', { name: 'Log-Eintrag Details' });
    expect(within(pane).getByText('Fehler')).toBeInTheDocument();
    expect(within(pane).getByText('syntax error')).toBeInTheDocument();
    fireEvent.keyDown(rows()[0], { key: 'Enter' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.keyDown(rows()[0], { key: ' ' });
    fireEvent.click(screen.getByLabelText('Details-Panel schließen'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('clears only after the confirmation', () => {
    localStorage.setItem(KEY, 'true');
    renderPanel();
    add('one');
    const confirm = vi
      .spyOn(window, 'confirm')
      .mockReturnValueOnce(false)
      .mockReturnValueOnce(true);
    fireEvent.click(screen.getByLabelText('Alle Logs löschen'));
    expect(confirm).toHaveBeenCalledWith('Alle Log-Einträge löschen?');
    expect(store.getState().entries).toHaveLength(1);
    fireEvent.click(screen.getByLabelText('Alle Logs löschen'));
    expect(store.getState().entries).toHaveLength(0);
  });

  it('commits the search 300 ms after the last keystroke', () => {
    vi.useFakeTimers();
    localStorage.setItem(KEY, 'true');
    renderPanel();
    const field = screen.getByLabelText('Log-Einträge durchsuchen');
    fireEvent.change(field, { target: { value: 'con' } });
    act(() => vi.advanceTimersByTime(200));
    fireEvent.change(field, { target: { value: 'conn' } });
    act(() => vi.advanceTimersByTime(299));
    expect(store.getState().searchQuery).toBe('');
    act(() => vi.advanceTimersByTime(1));
    expect(store.getState().searchQuery).toBe('conn');
    act(() => store.getState().setSearchQuery('other'));
    expect(field).toHaveValue('other');
  });

  it('toggles a level in the filter', () => {
    localStorage.setItem(KEY, 'true');
    renderPanel();
    const filters = screen.getByRole('group', { name: 'Level-Filter' });
    const debug = within(filters).getByRole('button', { name: 'Debug' });
    expect(debug).toHaveAttribute('aria-pressed', 'false');
    fireEvent.click(debug);
    expect(store.getState().filter.levels).toEqual(['info', 'warning', 'error', 'debug']);
    fireEvent.click(within(filters).getByRole('button', { name: 'Info' }));
    expect(store.getState().filter.levels).toEqual(['warning', 'error', 'debug']);
  });

  it('exports the log as a text download named after the tool and the time', () => {
    localStorage.setItem(KEY, 'true');
    vi.useFakeTimers({ now: new Date('2026-12-14T21:53:01.015Z'), toFake: ['Date'] });
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => (blobs.push(blob), 'blob:log'));
    URL.revokeObjectURL = vi.fn();
    const clicks: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicks.push(this.download);
    });
    renderPanel();
    add('one');
    fireEvent.click(screen.getByLabelText('Logs exportieren'));
    expect(clicks).toEqual(['activity-log-sondrel-2026-12-14T21-53-01-015Z.txt']);
    expect(blobs[0].type).toBe('text/plain');
  });

  it('clamps a drag of the resize handle between 100 and 500 pixels', () => {
    localStorage.setItem(KEY, 'true');
    const { container } = renderPanel();
    const content = container.querySelector('#activity-log-content-sondrel') as HTMLElement;
    expect(content.style.height).toBe('200px');
    const handle = screen.getByRole('separator', { name: 'Resize log panel' });
    fireEvent.mouseDown(handle, { clientY: 600 });
    fireEvent.mouseMove(window, { clientY: 550 });
    expect(content.style.height).toBe('250px');
    fireEvent.mouseMove(window, { clientY: 0 });
    expect(content.style.height).toBe('500px');
    fireEvent.mouseMove(window, { clientY: 1000 });
    expect(content.style.height).toBe('100px');
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientY: 550 });
    expect(content.style.height).toBe('100px');
  });

  describe('open state', () => {
    it('stays closed on a saved "false"; Ctrl+` opens it and saves "true"', () => {
      localStorage.setItem(KEY, 'false');
      store.getState().setPanelOpen(true);
      renderPanel();
      expect(header()).toHaveAttribute('aria-expanded', 'false');
      const event = new KeyboardEvent('keydown', { key: '`', ctrlKey: true, cancelable: true });
      act(() => {
        window.dispatchEvent(event);
      });
      expect(event.defaultPrevented).toBe(true);
      expect(header()).toHaveAttribute('aria-expanded', 'true');
      expect(localStorage.getItem(KEY)).toBe('true');
    });

    it('writes a missing key as the current state and follows the header button', () => {
      renderPanel();
      expect(localStorage.getItem(KEY)).toBe('false');
      fireEvent.click(header());
      expect(localStorage.getItem(KEY)).toBe('true');
      expect(screen.getByRole('separator')).toBeInTheDocument();
    });

    it('a storage that refuses the write leaves the panel working', () => {
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      });
      renderPanel();
      fireEvent.click(header());
      expect(header()).toHaveAttribute('aria-expanded', 'true');
    });

    it('opens only for exactly "true"', () => {
      localStorage.setItem(KEY, 'yes');
      renderPanel();
      expect(header()).toHaveAttribute('aria-expanded', 'false');
    });
  });
});
