// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { QueryDocument } from '../types';
import { createQueryStore, newQueryId, nextQueryName } from './QueryStore';

afterEach(() => vi.useRealTimers());

const named = (...names: string[]) => names.map((name) => ({ name }) as QueryDocument);

describe('QueryStore', () => {
  it.each([
    [[], 'Query 1'],
    [['Query 1', 'Query 3'], 'Query 4'],
    [['Query 3', 'Query 1'], 'Query 4'],
    [['Query 0'], 'Query 1'],
    [['Query 007'], 'Query 8'],
    [['Query 2a', 'query 5', 'Query  6', 'Query -7', 'Report'], 'Query 1'],
  ])('after %j the next name is %s', (names, expected) => {
    expect(nextQueryName(named(...names))).toBe(expected);
  });

  it('makes ids from the time and six base-36 digits of a random fraction', () => {
    expect(newQueryId(1765000000123, 0.123456789)).toBe(
      `q-1765000000123-${(0.123456789).toString(36).slice(2, 8)}`,
    );
    expect(newQueryId(5, 0.5)).toBe('q-5-i');
    expect(newQueryId(5, 0)).toBe('q-5-');
  });

  it('creates, edits and deletes documents per server', () => {
    vi.useFakeTimers({ now: 1000, toFake: ['Date'] });
    const store = createQueryStore();
    const first = store.getState().createQuery('s1')!;
    expect(first).toEqual({
      id: expect.stringMatching(/^q-1000-[0-9a-z]{0,6}$/),
      serverId: 's1',
      name: 'Query 1',
      text: '',
      createdAt: 1000,
      lastModifiedAt: 1000,
    });
    vi.setSystemTime(2000);
    store.getState().updateQueryText('s1', first.id, 'select 1');
    expect(store.getState().getQuery('s1', first.id)).toMatchObject({
      text: 'select 1',
      lastModifiedAt: 2000,
      createdAt: 1000,
    });
    expect(store.getState().createQuery('s2')?.name).toBe('Query 1');
    store.getState().deleteQuery('s1', first.id);
    expect(store.getState().getQueriesForServer('s1')).toEqual([]);
    expect(store.getState().createQuery('s1')?.name).toBe('Query 1');
    expect(store.getState().getQueriesForServer('s2')).toHaveLength(1);
  });

  it('creates nothing past ten documents for one server', () => {
    const store = createQueryStore();
    for (let i = 0; i < 10; i++) expect(store.getState().createQuery('s1')).toBeDefined();
    expect(store.getState().canCreateQuery('s1')).toBe(false);
    expect(store.getState().createQuery('s1')).toBeUndefined();
    expect(
      store
        .getState()
        .getQueriesForServer('s1')
        .map((q) => q.name)
        .at(-1),
    ).toBe('Query 10');
    expect(store.getState().canCreateQuery('s2')).toBe(true);
  });
});
