import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { runOf, useQueryRunStore } from '../../stores/QueryRunStore';
import { useTabStore } from '../../stores/TabStore';
import { renderWithProviders } from '../../test/render';
import type { ServerConfig, TabInfo } from '../../types';
import { DIRTY_CLOSE_QUESTION, TabBar } from './TabBar';

const server = (id: string, name: string): ServerConfig => ({
  id,
  name,
  host: 'db.local',
  port: 5433,
  username: 'u',
  database: 'shop',
  sslMode: 'prefer',
  createdAt: '2026-01-01T00:00:00.000Z',
});

const tab = (title: string, serverId = 's1', isDirty = false): TabInfo => ({
  id: `tab-${title}`,
  nodeId: `table:${serverId}:public:${title}`,
  title,
  icon: 'table',
  type: 'table',
  schemaName: 'public',
  tableName: title,
  serverId,
  isDirty,
  closable: true,
});

function setUp(tabs: TabInfo[], connectedIds: string[], activeTabId: string | null = null) {
  useConnectionStore.setState({
    servers: [server('s1', 'Alpha'), server('s2', 'Beta')],
    connectionStates: Object.fromEntries(
      connectedIds.map((id) => [id, { serverId: id, status: 'connected' as const }]),
    ),
  });
  useTabStore.setState({ tabs, activeTabId, activeServerId: null });
  renderWithProviders(<TabBar />);
}

const titles = () => useTabStore.getState().tabs.map((t) => t.title);
const shownTitles = () =>
  screen.queryAllByRole('tab').map((el) => el.textContent?.replace('●', ''));
const tabNamed = (title: string) => screen.getByRole('tab', { name: new RegExp(`^${title}`) });

function drag(from: string, onto: string) {
  const dataTransfer = { setData: vi.fn(), effectAllowed: 'none' };
  fireEvent.dragStart(tabNamed(from), { dataTransfer });
  fireEvent.dragOver(tabNamed(onto), { dataTransfer });
  fireEvent.drop(tabNamed(onto), { dataTransfer });
  fireEvent.dragEnd(tabNamed(from), { dataTransfer });
  return dataTransfer;
}

beforeEach(() => {
  useTabStore.setState({ tabs: [], activeTabId: null, activeServerId: null });
  useQueryRunStore.setState({ tabs: {} });
});

afterEach(() => {
  vi.restoreAllMocks();
  useConnectionStore.setState({ servers: [], connectionStates: {} });
});

describe('TabBar', () => {
  it('draws nothing without tabs', () => {
    setUp([], ['s1']);
    expect(screen.queryByRole('tablist')).toBeNull();
  });

  it('activates a pressed tab and marks it selected', () => {
    setUp([tab('A'), tab('B')], ['s1'], 'tab-A');
    fireEvent.click(tabNamed('B'));
    expect(useTabStore.getState().activeTabId).toBe('tab-B');
    expect(tabNamed('B')).toHaveAttribute('aria-selected', 'true');
    expect(tabNamed('A')).toHaveAttribute('aria-selected', 'false');
  });

  it.each([
    ['A onto C', 'A', 'C', ['B', 'C', 'A']],
    ['C onto A', 'C', 'A', ['C', 'A', 'B']],
    ['B onto itself', 'B', 'B', ['A', 'B', 'C']],
  ])('reorders by dragging %s', (_, from, onto, order) => {
    setUp([tab('A'), tab('B'), tab('C')], ['s1']);
    const dataTransfer = drag(from, onto);
    expect(dataTransfer.effectAllowed).toBe('move');
    expect(dataTransfer.setData).toHaveBeenCalledWith(
      'text/plain',
      String(['A', 'B', 'C'].indexOf(from)),
    );
    expect(titles()).toEqual(order);
    expect(shownTitles()).toEqual(order);
  });

  it('gives a pressed query tab’s editor the focus, but not one reached with the arrows', () => {
    const query = (title: string): TabInfo => ({
      ...tab(title),
      nodeId: `query:s1:${title}`,
      type: 'query',
      serverId: 's1',
      queryId: title,
    });
    setUp([query('A'), query('B'), query('C')], ['s1'], 'tab-A');
    const asked = () => runOf(useQueryRunStore.getState(), 'tab-B').editorRequest;
    tabNamed('A').focus();
    fireEvent.keyDown(tabNamed('A'), { key: 'ArrowRight' });
    expect(useTabStore.getState().activeTabId).toBe('tab-B');
    expect(asked(), 'the arrows keep the focus in the tab list').toBeNull();
    fireEvent.click(tabNamed('C'));
    fireEvent.click(tabNamed('B'));
    expect(asked(), 'a pressed tab hands the focus on to its editor').toEqual({});
  });

  it('moves a shown tab to its place in the whole list when other servers’ tabs are hidden', () => {
    setUp([tab('A'), tab('X', 's2'), tab('B')], ['s1']);
    expect(shownTitles()).toEqual(['A', 'B']);
    drag('A', 'B');
    expect(titles()).toEqual(['X', 'B', 'A']);
  });

  it('has no server row with one connected server, and hides the tabs of others', () => {
    setUp([tab('A'), tab('X', 's2')], ['s1']);
    expect(screen.queryByRole('toolbar')).toBeNull();
    expect(shownTitles()).toEqual(['A']);
  });

  it('shows one button per connected server with tabs and switches between them', () => {
    setUp([tab('A'), tab('B'), tab('X', 's2')], ['s1', 's2'], 'tab-B');
    const row = screen.getByRole('toolbar', { name: 'Servers' });
    const alpha = within(row).getByRole('button', { name: 'Alpha (2)' });
    const beta = within(row).getByRole('button', { name: 'Beta (1)' });
    expect(alpha).toHaveAttribute('aria-pressed', 'true');
    expect(shownTitles()).toEqual(['A', 'B']);

    fireEvent.click(beta);
    expect(useTabStore.getState()).toMatchObject({ activeServerId: 's2', activeTabId: 'tab-X' });
    expect(shownTitles()).toEqual(['X']);
    expect(beta).toHaveAttribute('aria-pressed', 'true');

    // A tab of the other server opened meanwhile becomes active; the strip stays on Beta.
    act(() => useTabStore.getState().setActiveTab('tab-A'));
    expect(shownTitles()).toEqual(['X']);
    fireEvent.click(alpha);
    expect(useTabStore.getState().activeTabId).toBe('tab-A');
  });

  it('names the server’s address in the server button’s tooltip', async () => {
    setUp([tab('A'), tab('X', 's2')], ['s1', 's2']);
    fireEvent.mouseEnter(screen.getByRole('button', { name: 'Beta (1)' }));
    expect(await screen.findByText('Beta - db.local:5433/shop')).toBeInTheDocument();
  });

  it('closes a clean tab at once without activating it', () => {
    const confirm = vi.spyOn(window, 'confirm');
    setUp([tab('A'), tab('B')], ['s1'], 'tab-A');
    fireEvent.click(within(tabNamed('B')).getByRole('button', { name: 'Close tab' }));
    expect(confirm).not.toHaveBeenCalled();
    expect(titles()).toEqual(['A']);
    expect(useTabStore.getState().activeTabId).toBe('tab-A');
  });

  it.each([
    [false, ['A', 'B']],
    [true, ['A']],
  ])('asks before closing a tab with unsaved edits (answer %s)', (answer, remaining) => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer);
    setUp([tab('A'), tab('B', 's1', true)], ['s1'], 'tab-A');
    expect(within(tabNamed('B')).getByText('●')).toBeInTheDocument();
    fireEvent.click(within(tabNamed('B')).getByRole('button', { name: 'Close tab' }));
    expect(confirm).toHaveBeenCalledWith(DIRTY_CLOSE_QUESTION);
    expect(titles()).toEqual(remaining);
  });

  describe('from the keyboard', () => {
    it('keeps only the active tab in the Tab order', () => {
      setUp([tab('A'), tab('B'), tab('C')], ['s1'], 'tab-B');
      expect(screen.getAllByRole('tab').map((el) => el.tabIndex)).toEqual([-1, 0, -1]);
      expect(within(tabNamed('B')).getByRole('button', { name: 'Close tab' }).tabIndex).toBe(-1);
    });

    it('puts the first shown tab in the Tab order while the active tab is another server’s', () => {
      setUp([tab('A'), tab('B'), tab('X', 's2')], ['s1', 's2'], 'tab-X');
      act(() => useTabStore.getState().setActiveServer('s1'));
      expect(screen.getAllByRole('tab').map((el) => el.tabIndex)).toEqual([0, -1]);
    });

    it('moves to and activates a tab with the arrows, Home and End', () => {
      setUp([tab('A'), tab('B'), tab('C')], ['s1'], 'tab-A');
      const steps: [string, string][] = [
        ['ArrowRight', 'B'],
        ['ArrowRight', 'C'],
        ['ArrowRight', 'A'],
        ['ArrowLeft', 'C'],
        ['Home', 'A'],
        ['End', 'C'],
      ];
      tabNamed('A').focus();
      for (const [key, expected] of steps) {
        fireEvent.keyDown(document.activeElement!, { key });
        expect(useTabStore.getState().activeTabId, key).toBe(`tab-${expected}`);
        expect(document.activeElement, key).toBe(tabNamed(expected));
        expect(tabNamed(expected)).toHaveAttribute('tabindex', '0');
      }
    });

    it('closes the focused tab with Delete and hands the focus to the tab then active', () => {
      setUp([tab('A'), tab('B'), tab('C')], ['s1'], 'tab-B');
      tabNamed('B').focus();
      fireEvent.keyDown(tabNamed('B'), { key: 'Delete' });
      expect(titles()).toEqual(['A', 'C']);
      expect(useTabStore.getState().activeTabId).toBe('tab-C');
      expect(document.activeElement).toBe(tabNamed('C'));
    });

    it.each([
      [false, ['A', 'B'], 'B'],
      [true, ['A'], 'A'],
    ])(
      'asks before Delete closes a tab with unsaved edits (answer %s)',
      (answer, remaining, focused) => {
        const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer);
        setUp([tab('A'), tab('B', 's1', true)], ['s1'], 'tab-B');
        tabNamed('B').focus();
        fireEvent.keyDown(tabNamed('B'), { key: 'Delete' });
        expect(confirm).toHaveBeenCalledWith(DIRTY_CLOSE_QUESTION);
        expect(titles()).toEqual(remaining);
        expect(document.activeElement).toBe(tabNamed(focused));
      },
    );

    it('keeps a tab that cannot be closed', () => {
      setUp([{ ...tab('A'), closable: false }, tab('B')], ['s1'], 'tab-A');
      fireEvent.keyDown(tabNamed('A'), { key: 'Delete' });
      expect(titles()).toEqual(['A', 'B']);
    });
  });

  it('scrolls the strip to a tab opened past its visible part', () => {
    // jsdom lays nothing out: each tab stands 120 px right of the previous in a 300 px strip.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      const strip = this.closest('[role="tablist"]') as HTMLElement;
      const left =
        this.getAttribute('role') === 'tab'
          ? [...strip.children].indexOf(this) * 120 - strip.scrollLeft
          : 0;
      return DOMRect.fromRect({ x: left, y: 0, width: this === strip ? 300 : 120, height: 36 });
    });
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(300);
    setUp([tab('A'), tab('B'), tab('C')], ['s1'], 'tab-A');
    const strip = screen.getByRole('tablist');
    expect(strip.scrollLeft).toBe(0);

    act(() =>
      useTabStore.setState((s) => ({
        tabs: [...s.tabs, tab('D'), tab('E')],
        activeTabId: 'tab-E',
      })),
    );
    // E spans 480–600: the strip shows 300–600.
    expect(strip.scrollLeft).toBe(300);
    fireEvent.click(tabNamed('B'));
    expect(strip.scrollLeft).toBe(120);
  });
});
