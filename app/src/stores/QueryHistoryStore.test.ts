import { describe, expect, it } from 'vitest';
import {
  MAX_HISTORY_ENTRIES,
  QUERY_HISTORY_STORAGE_KEY,
  createQueryHistoryStore,
  historyForServer,
  type NewQueryHistoryEntry,
} from './QueryHistoryStore';

const entry = (serverId: string, sql: string): NewQueryHistoryEntry => ({
  sql,
  executedAt: '2026-12-17T08:00:00.000Z',
  durationMs: 5,
  serverId,
  database: 'postgres',
  status: 'success',
  rowCount: 1,
});

const saved = () => JSON.parse(localStorage.getItem(QUERY_HISTORY_STORAGE_KEY) ?? 'null');

describe('QueryHistoryStore', () => {
  it('adds newest first with a fresh id; the 51st entry drops the oldest of any server', () => {
    const store = createQueryHistoryStore();
    store.getState().addEntry(entry('other', 'oldest'));
    for (let i = 1; i < MAX_HISTORY_ENTRIES; i++) store.getState().addEntry(entry('s1', `q${i}`));
    expect(store.getState().history).toHaveLength(50);
    expect(store.getState().history.at(-1)?.sql).toBe('oldest');
    store.getState().addEntry(entry('s1', 'newest'));
    const { history } = store.getState();
    expect(history).toHaveLength(50);
    expect(history[0]).toEqual({ ...entry('s1', 'newest'), id: expect.any(String) });
    expect(history[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4/);
    expect(history.map((e) => e.sql)).not.toContain('oldest');
    expect(historyForServer(history, 'other')).toEqual([]);
  });

  it('removes one entry, lists per server newest first, clears every server', () => {
    const store = createQueryHistoryStore();
    store.getState().addEntry(entry('a', 'a1'));
    store.getState().addEntry(entry('b', 'b1'));
    store.getState().addEntry(entry('a', 'a2'));
    expect(
      store
        .getState()
        .getHistoryForServer('a')
        .map((e) => e.sql),
    ).toEqual(['a2', 'a1']);
    store.getState().removeEntry(store.getState().history[1].id);
    expect(store.getState().history.map((e) => e.sql)).toEqual(['a2', 'a1']);
    store.getState().clearHistory();
    expect(store.getState().history).toEqual([]);
  });

  it('saves the history alone under version 0 and reads it back at start', () => {
    const first = createQueryHistoryStore();
    first.getState().addEntry(entry('a', 'select 1'));
    expect(saved()).toEqual({ state: { history: first.getState().history }, version: 0 });
    expect(createQueryHistoryStore().getState().history).toEqual(first.getState().history);
  });

  it.each([
    ['not JSON', '{"state":', []],
    ['another version', JSON.stringify({ state: { history: [{}] }, version: 3 }), []],
    ['a history that is not a list', JSON.stringify({ state: { history: 'x' }, version: 0 }), []],
    [
      'a history that is an object',
      JSON.stringify({ state: { history: { 0: 1 } }, version: 0 }),
      [],
    ],
    ['a state that is null', JSON.stringify({ state: null, version: 0 }), []],
    [
      'damaged entries among good ones',
      JSON.stringify({
        state: {
          history: [
            null,
            'x',
            { ...entry('a', 'no id') },
            { ...entry('a', 'bad status'), id: '1', status: 'weird' },
            { ...entry('a', 'bad count'), id: '2', rowCount: '3' },
            { ...entry('a', 'kept'), id: '3' },
            { ...entry('a', 'rolled back'), id: '4', status: 'rolledBack' },
          ],
        },
        version: 0,
      }),
      ['kept', 'rolled back'],
    ],
  ])('starts without crashing from %s', (_, value, expected) => {
    localStorage.setItem(QUERY_HISTORY_STORAGE_KEY, value);
    const store = createQueryHistoryStore();
    expect(store.getState().history.map((e) => e.sql)).toEqual(expected);
    store.getState().addEntry(entry('a', 'next'));
    expect(saved().state.history[0].sql).toBe('next');
  });
});
