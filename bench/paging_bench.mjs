// Paging the table data view in the real program window (see paging.sh). For each step it times
// the back end's answer for the page (called from the page, through the same bridge) and the whole
// step from the pager press until the new first row is painted; the difference is the view's own
// share. Then it scrolls a wide page (50 long text columns) frame by frame and reports frame times.
import {
  connectThroughDialog,
  openApp,
  runSql,
  settleCleanups,
  startDisplay,
} from '../app/e2e/harness.mjs';

const ROWS = 1_000_000;
const WIDE_COLUMNS = 50;
const STEPS = 20;
const WIDE_ROWS = 5000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const max = (values) => Math.max(...values);
const ms = (value) => `${value.toFixed(1)} ms`;

// In the page: the saved id of the one connected server.
function serverIdInPage() {
  return JSON.parse(localStorage.getItem('sondrel-connections')).state.servers[0].id;
}

// In the page: how long the back end takes to answer one page.
async function answerTime(request, serverId) {
  const started = performance.now();
  await window.__SONDREL__.invoke('db_get_table_data', { request, serverId });
  return performance.now() - started;
}

// In the page: presses a pager button and resolves with the times from the press until the new
// rows are committed to the page (the first cell's text changes; without an order the back end's
// rows need not start at a known id) and until the frame after that has been drawn.
function pressAndWait(label) {
  return new Promise((resolve, reject) => {
    const main = document.querySelector('main');
    const firstCell = () =>
      main.querySelector('tbody tr[data-index="0"] td')?.innerText.trim() ?? '';
    const button = [...main.querySelectorAll('button')].find((b) => b.innerText.trim() === label);
    if (!button) return reject(new Error(`no button ${label}`));
    const before = firstCell();
    let started;
    const timer = setTimeout(
      () => reject(new Error(`the first cell still reads ${before}`)),
      25_000,
    );
    const observer = new MutationObserver(() => {
      const now = firstCell();
      if (now === '' || now === before) return;
      const committed = performance.now() - started;
      observer.disconnect();
      requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(timer);
          resolve({ committed, painted: performance.now() - started });
        }, 0),
      );
    });
    observer.observe(main, {
      subtree: true,
      childList: true,
      characterData: true,
    });
    started = performance.now();
    button.click();
  });
}

// In the page: scrolls the grid by `step` pixels each frame and returns the frame intervals.
function scrollFrames(frames, step, axis) {
  return new Promise((resolve) => {
    const scroller = document.querySelector('[data-grid-scroller]');
    const intervals = [];
    let last = performance.now();
    let count = 0;
    const tick = (now) => {
      intervals.push(now - last);
      last = now;
      if (axis === 'x') scroller.scrollLeft += step;
      else scroller.scrollTop += step;
      if (++count < frames) requestAnimationFrame(tick);
      else resolve(intervals.slice(1));
    };
    requestAnimationFrame(tick);
  });
}

async function openTable(app, server, table, rows) {
  const tree = { role: 'tree' };
  if (!(await app.exists({ text: schema, within: tree }))) {
    await app.click({ text: server, within: tree });
    await app.click({ text: 'Schemas (', exact: false, within: tree });
    await app.click({ text: schema, within: tree });
    await app.click({ text: 'Tables (', exact: false, within: tree });
  }
  await app.doubleClick({ text: table, within: tree });
  await app.waitFor({ role: 'heading', name: `${schema}.${table}` }, { timeout: 60_000 });
  const count = await app.eval((n) => n.toLocaleString(), rows);
  await app.waitForText(`${count} rows`, { timeout: 60_000 });
  await app.waitForText(`Page 1 of ${Math.ceil(rows / 100)}`, {
    timeout: 60_000,
  });
}

/**
 * Presses `label` `STEPS` times, the view going from page `from` (counted from 1) by `delta` each
 * time; before each press the back end's time for the coming page is taken alone.
 */
async function pageSteps(app, table, serverId, label, from, delta) {
  const samples = [];
  for (let step = 1, page = from + delta; step <= STEPS; step++, page += delta) {
    const request = {
      schemaName: schema,
      tableName: table,
      limit: 100,
      offset: (page - 1) * 100,
    };
    const answer = await app.eval(answerTime, request, serverId);
    const { committed, painted } = await app.eval(pressAndWait, label);
    samples.push({ answer, committed, painted });
  }
  return samples;
}

function report(what, samples) {
  const figure = (pick) => {
    const values = samples.map(pick);
    return `median ${ms(median(values))}  min ${ms(Math.min(...values))}  max ${ms(max(values))}`;
  };
  console.log(`${what}, median of ${samples.length} presses:`);
  console.log(`  back end's answer alone         ${figure((s) => s.answer)}`);
  console.log(`  press to rows in the page       ${figure((s) => s.committed)}`);
  console.log(`  press to the next drawn frame   ${figure((s) => s.painted)}`);
  console.log(`  drawn frame minus answer alone  ${figure((s) => s.painted - s.answer)}`);
}

const schema = `bench_paging_${process.pid}`;
console.log(
  `fixture: ${ROWS.toLocaleString('en')} rows; ${WIDE_COLUMNS} text columns of 120 characters`,
);
const wideColumns = Array.from({ length: WIDE_COLUMNS }, (_, i) => `c${i + 1}`);
await runSql(`
  CREATE SCHEMA ${schema};
  CREATE TABLE ${schema}.big (id bigint PRIMARY KEY, name text, amount numeric, created timestamptz, flag boolean);
  INSERT INTO ${schema}.big
    SELECT g, 'name ' || g, g * 1.5, now() - g * interval '1 second', g % 2 = 0
    FROM generate_series(1, ${ROWS}) g;
  CREATE TABLE ${schema}.wide (id bigint PRIMARY KEY, ${wideColumns.map((c) => `${c} text`).join(', ')});
  INSERT INTO ${schema}.wide
    SELECT g, ${wideColumns.map((_, i) => `repeat(md5((g * ${i + 1})::text), 4) || ' ${i + 1}'`).join(', ')}
    FROM generate_series(1, ${WIDE_ROWS}) g;
  ANALYZE ${schema}.big;
  ANALYZE ${schema}.wide;`);

const display = await startDisplay();
let opened;
try {
  opened = await openApp({
    display: display.display,
    testName: 'bench paging',
  });
  const { app } = opened;
  const server = 'Bench';
  await connectThroughDialog(app, server);
  await app.waitGone({ role: 'dialog' }, { timeout: 30_000 });
  const serverId = await app.eval(serverIdInPage);

  const lastPage = Math.ceil(ROWS / 100);
  await openTable(app, server, 'big', ROWS);
  report(
    `${ROWS.toLocaleString('en')} rows, forward from page 1`,
    await pageSteps(app, 'big', serverId, '→', 1, 1),
  );
  await app.eval(pressAndWait, '⟫');
  report(
    `${ROWS.toLocaleString('en')} rows, back from the last page`,
    await pageSteps(app, 'big', serverId, '←', lastPage, -1),
  );

  await openTable(app, server, 'wide', WIDE_ROWS);
  report(
    `wide rows (${WIDE_COLUMNS} columns), forward from page 1`,
    await pageSteps(app, 'wide', serverId, '→', 1, 1),
  );
  for (const [axis, step] of [
    ['y', 40],
    ['x', 60],
  ]) {
    const intervals = await app.eval(scrollFrames, 120, step, axis);
    const sorted = [...intervals].sort((a, b) => a - b);
    const p95 = sorted[Math.floor(sorted.length * 0.95)];
    console.log(
      `wide rows, scrolling ${axis === 'y' ? 'down' : 'sideways'} ${step} px a frame: ` +
        `frame ${ms(median(intervals))} median, ${ms(p95)} p95, ${ms(max(intervals))} max`,
    );
  }
} finally {
  await opened?.close();
  await settleCleanups();
  await display.stop();
  await runSql(`DROP SCHEMA ${schema} CASCADE`).catch(() => {});
}
