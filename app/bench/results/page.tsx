// Draws QueryResults with the editor's row limit (1,000 rows x 21 columns) and answers how long
// the page took from the render call to the first frame painted after it.
import '@mantine/core/styles.css';
import { MantineProvider } from '@mantine/core';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import type { QueryResult } from '../../src/api/types';
import { QueryResults } from '../../src/components/QueryResults';

const COLUMNS = 21;
const ROWS = 1000;

function bigResult(): QueryResult {
  const columns = Array.from({ length: COLUMNS }, (_, c) => ({
    name: `column_${c}`,
    dataType: ['int4', 'text', 'jsonb', 'bool', 'timestamptz'][c % 5],
    isNullable: true,
  }));
  const rows = Array.from({ length: ROWS }, (_, r) =>
    Object.fromEntries(
      columns.map((column, c) => [
        column.name,
        [r * c, `text value ${r}-${c}`, { id: r, tags: ['a', 'b'] }, r % 2 === 0, null][c % 5],
      ]),
    ),
  );
  return { executionId: 'bench', columns, rows, totalRowCount: 5432, hasMore: true };
}

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
let root: Root | null = null;

declare global {
  interface Window {
    drawResults(): Promise<number>;
    lastSplit: number[];
  }
}

window.drawResults = async () => {
  root?.unmount();
  root = createRoot(document.getElementById('root')!);
  await frame();
  const result = bigResult();
  const started = performance.now();
  flushSync(() =>
    root!.render(
      <MantineProvider defaultColorScheme="dark">
        <QueryResults result={result} executionTimeMs={42} executedAt={Date.now()} />
      </MantineProvider>,
    ),
  );
  const rendered = performance.now();
  void document.body.offsetHeight; // layout
  const laidOut = performance.now();
  await frame();
  const painted = performance.now();
  window.lastSplit = [rendered - started, laidOut - rendered, painted - laidOut];
  return painted - started;
};
