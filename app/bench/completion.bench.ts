// @vitest-environment node
// Completion on a keystroke and the cached schema's load at start, with 10,000 tables x 20 columns.
import { bench, describe } from 'vitest';
import {
  SqlCompletionProvider,
  type CompletionModel,
} from '../src/completion/SqlCompletionProvider';
import {
  createSchemaCacheStore,
  schemaCacheItemKey,
  toRecord,
} from '../src/stores/SchemaCacheStore';
import { largeSchema, memoryStorage } from './schemaFixture';

const schema = largeSchema();
const monaco = {
  languages: { CompletionItemKind: { Keyword: 17, Class: 5, Field: 3, Function: 1 } },
} as never;
const provider = new SqlCompletionProvider(monaco, () => schema);

// A document of a few hundred lines with the cursor at its end, as in a working editor.
const earlier = Array.from(
  { length: 200 },
  (_, i) =>
    `SELECT o.id, o.c01 FROM s${String((i % 50) + 1).padStart(2, '0')}.t${String(i).padStart(4, '0')} o WHERE o.c02 > ${i};`,
).join('\n');

function modelAt(tail: string) {
  const text = `${earlier}\n${tail}`;
  const lines = text.split('\n');
  const position = { lineNumber: lines.length, column: lines.at(-1)!.length + 1 };
  const model: CompletionModel = {
    getValue: () => text,
    getValueInRange: () => text,
    getWordUntilPosition: () => {
      const word = /\w*$/.exec(tail)![0];
      return { word, startColumn: position.column - word.length, endColumn: position.column };
    },
  };
  return { model, position };
}

const cases = {
  'after FROM (tables)': modelAt('SELECT * FROM s5'),
  'select list (columns of 3 tables)': modelAt(
    'SELECT a.id, FROM s50.t9999 a JOIN s49.t9800 b JOIN s01.t0001 c',
  ),
  'generic (keywords, tables)': modelAt('EXPLAIN '),
};

describe('completion with 10,000 tables x 20 columns cached', () => {
  for (const [name, { model, position }] of Object.entries(cases)) {
    bench(`keystroke: ${name}`, () => {
      provider.provideCompletionItems(model, position);
    });
  }
});

const storage = memoryStorage();
const key = 'bench@localhost:5432:sondrel_bench';
const text = JSON.stringify(toRecord(key, schema, new Date()));
storage.setItem(schemaCacheItemKey(key), text);
console.log(
  `cached record of the fixture: ${(text.length / 1024 / 1024).toFixed(1)} MiB of JSON text`,
);

// The machine running this is usually shared: the CPU time of a load is printed beside the
// wall-time table as the figure that does not swing with other processes.
const cpuMs: number[] = [];
for (let i = 0; i < 10; i++) {
  const before = process.cpuUsage();
  createSchemaCacheStore({ getStorage: () => storage })
    .getState()
    .loadFromCache(key);
  const used = process.cpuUsage(before);
  cpuMs.push((used.user + used.system) / 1000);
}
cpuMs.sort((a, b) => a - b);
console.log(
  `loadFromCache CPU time over 10 loads: min ${cpuMs[0].toFixed(0)} ms, median ${cpuMs[5].toFixed(0)} ms`,
);

describe('cached schema at start', () => {
  bench(
    'loadFromCache (parse, shape check, maps)',
    () => {
      const store = createSchemaCacheStore({ getStorage: () => storage });
      if (!store.getState().loadFromCache(key)) throw new Error('record not loaded');
    },
    { iterations: 20 },
  );
});
