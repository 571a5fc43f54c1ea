// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { limitedStorage } from '../test/limitedStorage';
import { SCHEMA_CACHE_PREFIX, markCacheUsed, writeMakingRoom } from './cacheRoom';

const cache = (name: string) => SCHEMA_CACHE_PREFIX + name;
const record = 'x'.repeat(1000);

/** A storage with room for about four records, holding a, b and c used at the given times. */
function filled(usedAt: Record<string, number | undefined>) {
  const storage = limitedStorage(4500);
  for (const [name, at] of Object.entries(usedAt)) {
    storage.setItem(cache(name), record);
    if (at !== undefined) markCacheUsed(storage, cache(name), at);
  }
  return storage;
}

const cached = (storage: Storage) =>
  ['a', 'b', 'c'].filter((name) => storage.getItem(cache(name)) !== null);

describe('writeMakingRoom', () => {
  it.each([
    ['fits without evicting', 500, undefined, ['a', 'b', 'c']],
    ['evicts the least recently used record first', 1500, undefined, ['a', 'c']],
    ['evicts as many as it takes', 2500, undefined, ['c']],
    ['never evicts the record it keeps', 2500, cache('b'), ['b']],
  ])('%s', (_case, size, keep, left) => {
    const storage = filled({ a: 20, b: 10, c: 30 });
    expect(writeMakingRoom(() => storage, 'saved', 'y'.repeat(size), keep)).toBeUndefined();
    expect(storage.getItem('saved')).toHaveLength(size);
    expect(cached(storage)).toEqual(left);
  });

  it('takes records without a use time before those with one', () => {
    const storage = filled({ a: 10, b: undefined, c: 5 });
    expect(writeMakingRoom(() => storage, 'saved', 'y'.repeat(1500))).toBeUndefined();
    expect(cached(storage)).toEqual(['a', 'c']);
  });

  it('answers the refusal once no cache record is left to give way', () => {
    const storage = filled({ a: 1, b: 2 });
    storage.setItem('sondrel-connections', 'z'.repeat(1000));
    const refused = writeMakingRoom(() => storage, 'sondrel-queries', 'y'.repeat(4000));
    expect(refused).toBeInstanceOf(DOMException);
    expect(cached(storage)).toEqual([]);
    expect(storage.getItem('sondrel-connections')).toHaveLength(1000);
  });

  it('answers an unreachable storage without throwing', () => {
    const denied = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    expect(writeMakingRoom(denied, 'k', 'v')).toBeInstanceOf(DOMException);
  });
});
