// @vitest-environment node
// Whole schema refreshes against the real back end (sondrel-driver), through the page's store and
// command client in Node, for a database the catalogue benchmark builds (10,000 tables x 20
// columns by default). The page's own work runs here in Node's engine, not the window's: the
// window's figure is bench/schemaCache/window.mjs. Needs SONDREL_DRIVER, SONDREL_PG_* and
// SONDREL_BENCH_DB; bench/schema_cache.sh sets them.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { afterAll, bench, describe } from 'vitest';
import {
  createSchemaCacheStore,
  schemaCacheItemKey,
  type SchemaCacheStore,
} from '../src/stores/SchemaCacheStore';

const env = process.env;
const ready = Boolean(env.SONDREL_DRIVER && env.SONDREL_PG_HOST && env.SONDREL_BENCH_DB);
const ROUNDS = 3;

/** The web view's local-storage quota: 5 MiB of UTF-16 text per origin. */
const QUOTA_CHARS = (5 * 1024 * 1024) / 2;

function quotaStorage() {
  const items = new Map<string, string>();
  const used = () => [...items].reduce((n, [k, v]) => n + k.length + v.length, 0);
  const storage = {
    getItem: (key: string) => items.get(key) ?? null,
    setItem(key: string, value: string) {
      const others = used() - (items.has(key) ? key.length + items.get(key)!.length : 0);
      if (others + key.length + value.length > QUOTA_CHARS) {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      items.set(key, value);
    },
    removeItem: (key: string) => void items.delete(key),
  };
  return storage as unknown as Storage;
}

/** The host bridge, answered by the driver over JSON lines. */
function driverBridge(path: string) {
  const child = spawn(path, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  let calls = 0;
  createInterface({ input: child.stdout! }).on('line', (line) => {
    const answer = JSON.parse(line) as { id: number; ok?: unknown; err?: string };
    const call = waiting.get(answer.id)!;
    waiting.delete(answer.id);
    if ('ok' in answer) call.resolve(answer.ok);
    else call.reject(answer.err);
  });
  return {
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      const id = ++calls;
      child.stdin!.write(`${JSON.stringify({ id, cmd, args })}\n`);
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
    },
    calls: () => calls,
    close: () => child.stdin!.end(),
  };
}

describe.skipIf(!ready)('schema refresh against the back end', () => {
  const bridge = ready ? driverBridge(env.SONDREL_DRIVER!) : undefined;
  const storage = quotaStorage();
  const key = `${env.SONDREL_PG_USER ?? 'postgres'}@${env.SONDREL_PG_HOST}:${env.SONDREL_PG_PORT}:${env.SONDREL_BENCH_DB}`;
  let store: SchemaCacheStore;
  let warnings = 0;
  const seconds: number[] = [];

  afterAll(() => bridge?.close());

  function report() {
    const s = store.getState();
    const saved = storage.getItem(schemaCacheItemKey(key));
    let columns = 0;
    for (const [schemaName, tables] of s.tables) {
      for (const t of tables) columns += s.columns.get(`${schemaName}.${t.tableName}`)?.length ?? 0;
    }
    const sorted = [...seconds].sort((a, b) => a - b);
    console.log(
      [
        `refresh through the driver: median ${sorted[sorted.length >> 1].toFixed(2)} s, ` +
          `min ${sorted[0].toFixed(2)} s (${seconds.map((t) => t.toFixed(2)).join(', ')})`,
        `(${s.schemas.length} schemas, ${s.columns.size} tables, ${columns} columns, ${s.functions.length} functions)`,
        saved === null
          ? 'record: not saved in a 5 MiB storage'
          : `record: ${(saved.length / 1024 / 1024).toFixed(2)} M characters, saved in a 5 MiB storage`,
        `warnings: ${warnings}`,
      ].join('\n'),
    );
  }

  bench(
    'refreshSchema (every schema, table and column, then functions)',
    async () => {
      (globalThis as { window?: unknown }).window = { __SONDREL__: bridge };
      const connected = (await bridge!.invoke('db_connect', {
        request: {
          host: env.SONDREL_PG_HOST,
          port: Number(env.SONDREL_PG_PORT),
          username: env.SONDREL_PG_USER ?? 'postgres',
          password: env.SONDREL_PG_PASSWORD ?? '',
          database: env.SONDREL_BENCH_DB,
          sslMode: 'prefer',
          serverId: 'bench',
        },
      })) as { success: boolean; error?: string };
      if (!connected.success) throw new Error(`connect failed: ${connected.error}`);
      const warn = console.warn;
      console.warn = () => void warnings++;
      store = createSchemaCacheStore({ getStorage: () => storage });
      store.getState().setConnectionKey(key, 'bench');
      const started = performance.now();
      await store.getState().refreshSchema();
      seconds.push((performance.now() - started) / 1000);
      console.warn = warn;
      const { error } = store.getState();
      if (error) throw new Error(error);
      // Vitest shows no output of afterAll in benchmarks: the last round reports.
      if (seconds.length === ROUNDS) report();
    },
    { iterations: ROUNDS, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});
