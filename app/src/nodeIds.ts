// Catalogue node ids: a kind prefix, the server id, then the names as far as they apply, joined
// by ":". Each name segment is escaped so that a name holding ":" cannot shift the segments
// (schema "a:b" with table "c" and schema "a" with table "b:c" would otherwise share one id);
// ordinary names come out unchanged. This module alone builds and reads ids.

import type { SchemaCategoryKind } from './types';

const SEPARATOR = ':';

/** "%" first, so that the "%" of an escaped ":" is not escaped again. */
export function escapeSegment(name: string): string {
  return name.replace(/%/g, '%25').replace(/:/g, '%3A');
}

/** The inverse of `escapeSegment`; any other "%" sequence is kept as it stands. */
export function unescapeSegment(segment: string): string {
  return segment.replace(/%(25|3A)/gi, (_, code: string) => (code === '25' ? '%' : ':'));
}

function join(prefix: string, ...names: string[]): string {
  return [prefix, ...names.map(escapeSegment)].join(SEPARATOR);
}

export const nodeIds = {
  server: (sid: string) => join('server', sid),
  queryEditor: (sid: string) => join('queryEditor', sid),
  schemas: (sid: string) => join('schemas', sid),
  users: (sid: string) => join('users', sid),
  schema: (sid: string, schema: string) => join('schema', sid, schema),
  category: (sid: string, schema: string, kind: SchemaCategoryKind) =>
    join('category', sid, schema, kind),
  table: (sid: string, schema: string, table: string) => join('table', sid, schema, table),
  column: (sid: string, schema: string, table: string, column: string) =>
    join('column', sid, schema, table, column),
  /** `argumentsHash` is `hashArguments` of the function's argument list. */
  function: (sid: string, schema: string, name: string, argumentsHash: string) =>
    join('function', sid, schema, name, argumentsHash),
  index: (sid: string, schema: string, index: string) => join('index', sid, schema, index),
  user: (sid: string, role: string) => join('user', sid, role),
  query: (sid: string, queryId: string) => join('query', sid, queryId),
};

/**
 * A short text standing for a function's argument list in its id: a 31-based rolling hash of the
 * UTF-16 code units, wrapped to signed 32 bits, written as the absolute value in base 36.
 */
export function hashArguments(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  // Math.abs of -2^31 is 2^31, which toString(36) writes as "zik0zk".
  return Math.abs(h).toString(36);
}

/** Whether the id belongs to exactly this server (not merely one whose id contains it). */
export function belongsToServer(id: string, serverId: string): boolean {
  const segments = id.split(SEPARATOR);
  return segments.length > 1 && unescapeSegment(segments[1]) === serverId;
}
