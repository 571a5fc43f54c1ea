// Runs the end-to-end flows in the real program window (see harness.mjs for how to write one).
// Prints one line per flow and ends with "N passed, N failed"; exits non-zero on any failure.
//   npm run e2e                      every flow
//   npm run e2e -- <words>           only flows whose suite or name contains one of the words
//   E2E_WORKERS=n npm run e2e        n flows at a time, each worker with its own X server
import { access, rm } from 'node:fs/promises';
import { availableParallelism } from 'node:os';
import { ARTIFACTS, PROGRAM, openApp, settleCleanups, startDisplay } from './harness.mjs';

// The suites, app/e2e/<area>.mjs, each exporting `tests`. Add yours here, one line each.
const SUITES = [
  'shell', // the program itself: start, bridge, embedded files, local storage
  'query', // the SQL editor: runs, cancel, errors, format, history, completion, activity log
  'catalogue', // servers and the sidebar tree: dialog, connect, browse, menus, tabs, keys, restart
  'tabs', // tabs from the tree: table paging, reorder and close, two servers, role and index details
  'leaving', // asking before work is lost: open transactions, unsaved query text, closing the window
];

// Every wait inside a flow is bounded on its own; this only stops a flow that hangs outright.
const TEST_TIMEOUT_MS = 120_000;
const WORKERS =
  Number(process.env.E2E_WORKERS) ||
  Math.max(1, Math.min(3, Math.floor(availableParallelism() / 4)));

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const filters = process.argv.slice(2).map((word) => word.toLowerCase());
const loaded = await Promise.all(
  SUITES.map(async (area) => [area, (await import(`./${area}.mjs`)).tests]),
);
const queue = loaded
  .flatMap(([area, tests]) => tests.map((test) => ({ ...test, name: `${area}: ${test.name}` })))
  .filter(
    (test) =>
      filters.length === 0 || filters.some((word) => test.name.toLowerCase().includes(word)),
  );

try {
  await access(PROGRAM);
} catch {
  console.log(`✗ ${PROGRAM} is missing: run make backend first`);
  console.log(`0 passed, ${queue.length} failed`);
  process.exit(1);
}
await rm(ARTIFACTS, { recursive: true, force: true });

let passed = 0;
let failed = 0;
const started = Date.now();

async function runOne(test, display) {
  const begun = Date.now();
  let opened;
  try {
    opened = await withTimeout(
      openApp({ display, testName: test.name }),
      TEST_TIMEOUT_MS,
      'starting the program',
    );
    const opening = Date.now() - begun;
    await withTimeout(test.run(opened.app), TEST_TIMEOUT_MS, test.name);
    passed++;
    console.log(`✓ ${test.name} (${opening} ms to start, ${Date.now() - begun - opening} ms flow)`);
  } catch (error) {
    failed++;
    const lines = [
      `✗ ${test.name} (${Date.now() - begun} ms in all)`,
      `  ${String(error?.stack ?? error).replace(/\n/g, '\n  ')}`,
    ];
    if (opened) {
      const saved = await withTimeout(
        opened.saveArtifacts(error),
        20_000,
        'saving artifacts',
      ).catch((e) => [`(${e.message})`]);
      lines.push(`  artifacts: ${saved.join(', ')}`);
    } else if (error?.programOutput?.length) {
      lines.push(`  program output:\n    ${error.programOutput.join('\n    ')}`);
    }
    console.log(lines.join('\n'));
  } finally {
    await opened?.close().catch((error) => console.log(`  closing failed: ${error}`));
  }
}

async function worker() {
  const display = await startDisplay();
  try {
    for (let test = queue.shift(); test; test = queue.shift()) await runOne(test, display.display);
  } finally {
    await settleCleanups();
    await display.stop();
  }
}

const total = queue.length;
const results = await Promise.allSettled(Array.from({ length: Math.min(WORKERS, total) }, worker));
for (const result of results) {
  if (result.status === 'rejected')
    console.log(`✗ worker: ${result.reason?.stack ?? result.reason}`);
}
failed += total - passed - failed;
console.log(
  `(${total} flows, ${Math.min(WORKERS, total)} at a time, ${((Date.now() - started) / 1000).toFixed(1)} s)`,
);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
