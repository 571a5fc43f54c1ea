// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { belongsToServer, escapeSegment, hashArguments, nodeIds, unescapeSegment } from './nodeIds';

/** The decoded segments of an id: what the escaping must keep apart and whole. */
const parseNodeId = (id: string) => id.split(':').map(unescapeSegment);

const SID = '3f2c9a7e-1b4d-4c8e-9f00-0123456789ab';

describe('node ids', () => {
  it('keep the plain form for ordinary names', () => {
    expect(nodeIds.server(SID)).toBe(`server:${SID}`);
    expect(nodeIds.schemas(SID)).toBe(`schemas:${SID}`);
    expect(nodeIds.category(SID, 'public', 'tables')).toBe(`category:${SID}:public:tables`);
    expect(nodeIds.column(SID, 'public', 'orders', 'id')).toBe(`column:${SID}:public:orders:id`);
    expect(nodeIds.function(SID, 'public', 'f', '0')).toBe(`function:${SID}:public:f:0`);
    expect(nodeIds.query(SID, 'q-1-abc')).toBe(`query:${SID}:q-1-abc`);
  });

  it.each([
    ['a:b', 'a%3Ab'],
    ['50%', '50%25'],
    ['%3A', '%253A'],
    ['::', '%3A%3A'],
    ['plain name', 'plain name'],
    ['', ''],
  ])('escape %j as %j and read it back', (name, escaped) => {
    expect(escapeSegment(name)).toBe(escaped);
    expect(unescapeSegment(escaped)).toBe(name);
  });

  it('give distinct ids where the plain join would collide, and read the names back', () => {
    const first = nodeIds.table(SID, 'a:b', 'c');
    const second = nodeIds.table(SID, 'a', 'b:c');
    expect(first).not.toBe(second);
    expect(parseNodeId(first)).toEqual(['table', SID, 'a:b', 'c']);
    expect(parseNodeId(second)).toEqual(['table', SID, 'a', 'b:c']);
    expect(parseNodeId(nodeIds.column(SID, '%', 'x:y', 'a%3Ab'))).toEqual([
      'column',
      SID,
      '%',
      'x:y',
      'a%3Ab',
    ]);
  });

  it('match a server by its whole segment', () => {
    const other = `${SID}-2`;
    const ids = [
      nodeIds.server(SID),
      nodeIds.users(SID),
      nodeIds.table(SID, 'public', 'orders'),
      nodeIds.table(other, 'public', SID),
      nodeIds.schema(other, `x:${SID}:y`),
      nodeIds.server(other),
    ];
    expect(ids.map((id) => belongsToServer(id, SID))).toEqual([
      true,
      true,
      true,
      false,
      false,
      false,
    ]);
    expect(ids.map((id) => parseNodeId(id)[1])).toEqual([SID, SID, SID, other, other, other]);
    expect(belongsToServer('orphan', '')).toBe(false);
  });
});

describe('hashArguments', () => {
  it.each([
    ['', '0'],
    ['abc', '22ci'],
    ['a', '2p'],
    ['integer', (1958052158).toString(36)],
    // wraps past 2^31 and comes out as the absolute value
    ['integer, text', hashReference('integer, text')],
    ['ünïcode ✓', hashReference('ünïcode ✓')],
  ])('%j hashes to %s', (text, expected) => {
    expect(hashArguments(text)).toBe(expected);
  });

  it('writes the smallest 32-bit value as zik0zk', () => {
    // found by search: its hash is exactly -2^31
    expect(hashReference('xkeglai\ub6bf')).toBe('zik0zk');
    expect(hashArguments('xkeglai\ub6bf')).toBe('zik0zk');
  });
});

/** The same hash with BigInt arithmetic, as the definition states it. */
function hashReference(text: string): string {
  let h = 0n;
  for (let i = 0; i < text.length; i++) h = BigInt.asIntN(32, h * 31n + BigInt(text.charCodeAt(i)));
  return (h < 0n ? -h : h).toString(36);
}
