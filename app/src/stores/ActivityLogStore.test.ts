// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createActivityLogStore,
  filterEntries,
  keepPanelOpenSaved,
  type ActivityLogEntry,
  type ActivityLogFilter,
} from './ActivityLogStore';

afterEach(() => vi.useRealTimers());

const entry = (id: string, fields: Partial<ActivityLogEntry> = {}): ActivityLogEntry => ({
  id,
  timestamp: '2026-12-14T21:08:05.007Z',
  source: 'sondrel',
  level: 'info',
  message: id,
  ...fields,
});

describe('addEntry', () => {
  it('stamps each entry with a fresh id, the time and the tool id, oldest first', () => {
    vi.useFakeTimers({ now: new Date('2026-12-14T21:08:05.007Z'), toFake: ['Date'] });
    const store = createActivityLogStore('sondrel');
    store.getState().addEntry({ level: 'warning', message: 'first', category: 'query' });
    store.getState().addEntry({ level: 'error', message: 'second', durationMs: 0 });
    const [first, second] = store.getState().entries;
    expect(first).toEqual({
      id: expect.stringMatching(
        /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
      ),
      timestamp: '2026-12-14T21:08:05.007Z',
      source: 'sondrel',
      level: 'warning',
      message: 'first',
      category: 'query',
    });
    expect(second).toMatchObject({ message: 'second', durationMs: 0 });
    expect(second.id).not.toBe(first.id);
  });

  it('keeps the newest maxEntries entries, 5000 by default', () => {
    const store = createActivityLogStore('sondrel');
    expect(store.getState().maxEntries).toBe(5000);
    for (let i = 1; i <= 5001; i++) store.getState().addEntry({ level: 'info', message: `m${i}` });
    const { entries } = store.getState();
    expect(entries).toHaveLength(5000);
    expect(entries[0].message).toBe('m2');
    expect(entries[4999].message).toBe('m5001');
  });

  it('clearing empties the list and drops the selection but keeps filter and search', () => {
    const store = createActivityLogStore('t', 10);
    store.getState().addEntry({ level: 'info', message: 'x' });
    store.getState().selectEntry(store.getState().entries[0].id);
    store.getState().setFilter({ levels: ['error'] });
    store.getState().setSearchQuery('x');
    store.getState().clearEntries();
    expect(store.getState()).toMatchObject({
      entries: [],
      selectedEntryId: null,
      searchQuery: 'x',
      filter: { levels: ['error'], categories: [] },
    });
  });
});

describe('filterEntries', () => {
  const entries = [
    entry('debug-1', { level: 'debug' }),
    entry('info-1', { category: 'connection' }),
    entry('warn-1', { level: 'warning', details: 'Server said TIMEOUT' }),
    entry('err-1', { level: 'error', category: 'query', message: 'Query failed' }),
  ];
  const defaults: ActivityLogFilter = { levels: ['info', 'warning', 'error'], categories: [] };
  const cases: [string, ActivityLogFilter, string, string[]][] = [
    ['default levels hide debug', defaults, '', ['info-1', 'warn-1', 'err-1']],
    [
      'no levels filter nothing',
      { levels: [], categories: [] },
      '',
      ['debug-1', 'info-1', 'warn-1', 'err-1'],
    ],
    ['one level', { levels: ['error'], categories: [] }, '', ['err-1']],
    [
      'category, missing counts as empty',
      { levels: [], categories: ['', 'query'] },
      '',
      ['debug-1', 'warn-1', 'err-1'],
    ],
    ['search in details, case-insensitive', defaults, 'timeout', ['warn-1']],
    ['search in message', defaults, 'QUERY', ['err-1']],
    ['blank search filters nothing', defaults, '   ', ['info-1', 'warn-1', 'err-1']],
    ['search keeps its blanks', defaults, ' timeout', ['warn-1']],
    ['a leading blank must be in the text', defaults, ' failed', ['err-1']],
    ['no match for a blank not in the text', defaults, ' said ', ['warn-1']],
    ['no match', defaults, ' xtimeout', []],
  ];
  it.each(cases)('%s', (_, filter, search, expected) => {
    expect(filterEntries(entries, filter, search).map((e) => e.id)).toEqual(expected);
  });
});

describe('exportLogs', () => {
  it('writes the header, every entry whatever the filter, and the footer', () => {
    vi.useFakeTimers({ now: new Date('2026-12-14T21:53:01.015Z'), toFake: ['Date'] });
    const store = createActivityLogStore('sondrel');
    store.setState({
      entries: [
        entry('a', {
          timestamp: '2026-12-14T21:08:05.007Z',
          level: 'error',
          message: 'Connection failed: db error',
          category: 'connection',
          durationMs: 1000,
          details: 'line one\nline two',
        }),
        entry('b', {
          timestamp: '2026-12-14T21:09:00.000Z',
          level: 'debug',
          message: 'plain',
          durationMs: 999,
        }),
      ],
      filter: { levels: ['error'], categories: [] },
      searchQuery: 'nothing matches',
    });
    const rule = '='.repeat(80);
    expect(store.getState().exportLogs()).toBe(
      [
        rule,
        'Activity Log Export',
        'Tool: sondrel',
        'Exported: 2026-12-14T21:53:01.015Z',
        'Entries: 2',
        rule,
        '',
        '[2026-12-14T21:08:05.007Z] [ERROR] Connection failed: db error',
        '  Category: connection',
        '  Duration: 1000ms',
        '  Details:',
        '    line one',
        '    line two',
        '',
        '[2026-12-14T21:09:00.000Z] [DEBUG] plain',
        '  Duration: 999ms',
        '',
        rule,
        'End of Export',
        rule,
      ].join('\n'),
    );
  });
});

describe('keepPanelOpenSaved', () => {
  it('a storage that refuses reading and writing only loses the setting', () => {
    const refuse = () => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    };
    const storage = { getItem: refuse, setItem: refuse, key: () => null, length: 0 };
    const store = createActivityLogStore('sondrel');
    const stop = keepPanelOpenSaved(store, 'sondrel', () => storage as unknown as Storage);
    expect(store.getState().isPanelOpen).toBe(false);
    store.getState().togglePanel();
    expect(store.getState().isPanelOpen).toBe(true);
    stop();
  });

  it('restores "true", saves at once and saves each change', () => {
    const items = new Map([['activityLog.sondrel.panelOpen', 'true']]);
    const storage = {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
    };
    const store = createActivityLogStore('sondrel');
    const stop = keepPanelOpenSaved(store, 'sondrel', () => storage as unknown as Storage);
    expect(store.getState().isPanelOpen).toBe(true);
    store.getState().togglePanel();
    expect(items.get('activityLog.sondrel.panelOpen')).toBe('false');
    stop();
    store.getState().togglePanel();
    expect(items.get('activityLog.sondrel.panelOpen')).toBe('false');
  });
});
