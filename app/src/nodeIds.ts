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
  server: (serverId: string) => join('server', serverId),
  queryEditor: (serverId: string) => join('queryEditor', serverId),
  schemas: (serverId: string) => join('schemas', serverId),
  users: (serverId: string) => join('users', serverId),
  schema: (serverId: string, schema: string) => join('schema', serverId, schema),
  category: (serverId: string, schema: string, kind: SchemaCategoryKind) =>
    join('category', serverId, schema, kind),
  table: (serverId: string, schema: string, table: string) =>
    join('table', serverId, schema, table),
  column: (serverId: string, schema: string, table: string, column: string) =>
    join('column', serverId, schema, table, column),
  /** `argumentsHash` is `hashArguments` of the function's argument list. */
  function: (serverId: string, schema: string, name: string, argumentsHash: string) =>
    join('function', serverId, schema, name, argumentsHash),
  index: (serverId: string, schema: string, index: string) =>
    join('index', serverId, schema, index),
  user: (serverId: string, role: string) => join('user', serverId, role),
  query: (serverId: string, queryId: string) => join('query', serverId, queryId),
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
