// One huge cell in the program's own window: build/sondrel under WebKitWebDriver and Xvfb (the
// end-to-end harness), against the server named by SONDREL_PG_*. For a 10 MB text and a 5 MB bytea
// in a query result, and for a table page holding both, it measures:
//   - the time from the run (Ctrl+Enter, or opening the table) to the first frame with the grid drawn,
//     beside the back end's own answer time through the bridge;
//   - the longest the page went without a frame meanwhile (a rAF loop: how long the window froze);
//   - a click on another tab 0.5 s after a second run (while the result is replaced): how long until
//     that tab is selected, and then the time to draw the result again on coming back;
//   - the web process's resident set (WebKitWebProcess, /proc) before and at its peak, sampled.
//   node bench/hugeCell/window.mjs          (bench/huge_cell.sh window starts a server first)
/* global window, document, requestAnimationFrame -- callbacks run in the page */
import { readFile, readdir } from 'node:fs/promises';
import { connectThroughDialog, openApp, startDisplay } from '../../e2e/harness.mjs';
import { openCategory, openTab } from '../../e2e/tabs.mjs';

const TEXT_CHARS = 10 * 1024 * 1024;
const BYTEA_BYTES = 5 * 1024 * 1024;
// Each case has a marker of its own, so the grid of the one before never counts as drawn.
const CASES = [
  { name: '10 MB text', sql: `SELECT repeat('x', ${TEXT_CHARS}) AS big, 1 AS marker`, marker: 1 },
  {
    name: '5 MB bytea',
    sql: `SELECT decode(repeat('ab', ${BYTEA_BYTES}), 'hex') AS big, 2 AS marker`,
    marker: 2,
  },
];
const TABLE_MARKER = 3;
// A frozen page answers nothing, the driver included: every wait may take this long, after which the
// bench gives up (the window is frozen for good) and reports what it measured until then.
const LONG_MS = 120_000;
const CLICK_AFTER_MS = 500;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** The resident set of WebKit's web process of this program (found by its own data folder), KiB. */
async function webProcess(dataDir) {
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const comm = (await readFile(`/proc/${entry}/comm`, 'utf8')).trim();
      if (!comm.startsWith('WebKitWebProces')) continue;
      const environ = await readFile(`/proc/${entry}/environ`, 'utf8');
      if (environ.split('\0').includes(`XDG_DATA_HOME=${dataDir}`)) return Number(entry);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  throw new Error('no WebKitWebProcess of this program');
}

async function rssKiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
}

/** Samples the resident set every 50 ms until stopped; resolves with the highest, KiB. */
function sampleRss(pid) {
  let peak = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      peak = Math.max(peak, await rssKiB(pid).catch(() => 0));
      await sleep(50);
    }
    return peak;
  })();
  return () => {
    running = false;
    return done;
  };
}

// In the page: from the next `event` (or at once for null), the ms until a frame shows a grid whose
// marker cell (row 1, column 2) reads `marker`; and the longest gap between frames until 1 s after
// that.
function armTimer(event, marker) {
  const timer = { ms: null, longestFrameMs: 0, settled: false };
  window.__hugeTimer = timer;
  const begin = () => {
    const start = performance.now();
    let last = start;
    const frame = () => {
      const now = performance.now();
      timer.longestFrameMs = Math.max(timer.longestFrameMs, now - last);
      last = now;
      if (timer.ms === null) {
        const cell = document.querySelector('tr[aria-rowindex="2"] td[aria-colindex="2"]');
        if (cell?.textContent === String(marker)) timer.ms = now - start;
      } else if (now - start > timer.ms + 1000) {
        timer.settled = true;
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  if (event) document.addEventListener(event, begin, { capture: true, once: true });
  else begin();
}

async function timerResult(app) {
  await app.waitUntil(() => app.eval(() => window.__hugeTimer.settled), 'the drawn grid', {
    timeout: LONG_MS,
  });
  return app.eval(() => ({ ...window.__hugeTimer }));
}

const isSelected = (app, title) =>
  app.eval(
    (name) =>
      [...document.querySelectorAll('[role="tab"]')].some(
        (tab) => tab.textContent.includes(name) && tab.getAttribute('aria-selected') === 'true',
      ),
    title,
  );

/** Clicks a tab; resolves with the ms until the page shows it selected. */
async function clickTab(app, title) {
  const started = Date.now();
  await app.click({ role: 'tab', name: title, exact: false });
  await app.waitUntil(() => isSelected(app, title), `${title} selected`, { timeout: LONG_MS });
  return Date.now() - started;
}

async function answerMs(app, command, args) {
  return app.eval(
    async (name, given) => {
      const started = performance.now();
      await window.__SONDREL__.invoke(name, given);
      return performance.now() - started;
    },
    command,
    args,
  );
}

const MiB = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
const ms = (t) => `${Math.round(t)} ms`;

const screen = await startDisplay();
const opened = await openApp({ display: screen.display, testName: 'huge-cell-window-bench' });
const { app } = opened;
const lines = [];
// The case under way and its memory sampler, for the report when the window never comes back.
let current = null;
try {
  const schema = app.unique('bench_huge');
  await app.sql(`
    CREATE SCHEMA ${schema};
    CREATE TABLE ${schema}.huge (id integer, marker integer, big text, blob bytea);
    INSERT INTO ${schema}.huge
      VALUES (1, ${TABLE_MARKER}, repeat('x', ${TEXT_CHARS}), decode(repeat('ab', ${BYTEA_BYTES}), 'hex'));`);
  const server = app.unique('Bench server');
  await connectThroughDialog(app, server);
  const serverId = await app.eval(
    () => JSON.parse(localStorage.getItem('sondrel-connections')).state.servers[0].id,
  );
  for (const title of ['Query 1', 'Query 2']) {
    await app.rightClick({ text: server, within: { role: 'tree' } });
    await app.click({ role: 'menuitem', name: 'New Query' });
    await app.waitFor({ role: 'tab', name: title, exact: false });
  }
  await clickTab(app, 'Query 1');
  await app.waitFor({ css: '.monaco-editor .view-lines' }, { timeout: 20_000 });
  const pid = await webProcess(app.dirs.data);
  const start = await rssKiB(pid);
  lines.push(`web process ${pid}: resident ${MiB(start)} before the first run`);

  for (const { name, sql, marker } of CASES) {
    await app.waitUntil(() => app.eval(() => !!window.monaco?.editor.getEditors()[0]), 'editor');
    await app.eval((text) => window.monaco.editor.getEditors()[0].setValue(text), sql);
    const before = await rssKiB(pid);
    const stop = sampleRss(pid);
    current = { name: `query result, ${name}`, before, stop };
    // The first run draws the result; the second replaces it, and another tab is clicked meanwhile.
    await app.click({ css: '.monaco-editor .view-lines' });
    await app.eval(armTimer, 'keydown', marker);
    await app.keys('Control', 'Enter');
    const drawn = await timerResult(app);
    await app.waitFor({ role: 'button', name: 'Run' }, { timeout: LONG_MS });
    await app.click({ css: '.monaco-editor .view-lines' });
    await app.keys('Control', 'Enter');
    await sleep(CLICK_AFTER_MS);
    const tabMs = await clickTab(app, 'Query 2');
    await app.eval(armTimer, 'click', marker);
    const backMs = await clickTab(app, 'Query 1');
    const again = await timerResult(app);
    await app.waitFor({ role: 'button', name: 'Run' }, { timeout: LONG_MS });
    const peak = await stop();
    const answer = await answerMs(app, 'db_execute_query', { sql, limit: 1000, serverId });
    lines.push(
      `query result, ${name}:`,
      `  run to grid drawn ${ms(drawn.ms)} (back end's answer alone ${ms(answer)}), ` +
        `longest frame ${ms(drawn.longestFrameMs)}`,
      `  tab click ${CLICK_AFTER_MS} ms into the second run selected after ${ms(tabMs)}; ` +
        `back to the result: selected after ${ms(backMs)}, grid drawn after ${ms(again.ms)}, ` +
        `longest frame ${ms(again.longestFrameMs)}`,
      `  web process resident ${MiB(before)} before, peak ${MiB(peak)} (+${MiB(peak - before)})`,
    );
  }

  const before = await rssKiB(pid);
  const stop = sampleRss(pid);
  current = { name: 'table page', before, stop };
  await openCategory(app, server, schema, 'Tables');
  await app.eval(armTimer, 'dblclick', TABLE_MARKER);
  await openTab(app, 'huge');
  const drawn = await timerResult(app);
  const tabMs = await clickTab(app, 'Query 1');
  await app.eval(armTimer, 'click', TABLE_MARKER);
  const backMs = await clickTab(app, 'huge');
  const again = await timerResult(app);
  const peak = await stop();
  const answer = await answerMs(app, 'db_get_table_data', {
    serverId,
    request: { schemaName: schema, tableName: 'huge', limit: 100, offset: 0 },
  });
  lines.push(
    'table page, 10 MB text and 5 MB bytea in one row:',
    `  double click to grid drawn ${ms(drawn.ms)} (back end's answer alone ${ms(answer)}), ` +
      `longest frame ${ms(drawn.longestFrameMs)}`,
    `  tab click away selected after ${ms(tabMs)}; back: selected after ${ms(backMs)}, ` +
      `grid drawn after ${ms(again.ms)}, longest frame ${ms(again.longestFrameMs)}`,
    `  web process resident ${MiB(before)} before, peak ${MiB(peak)} (+${MiB(peak - before)})`,
    `web process resident ${MiB(await rssKiB(pid))} at the end (${MiB(start)} before the first run)`,
  );
  current = null;
  await app.sql(`DROP SCHEMA ${schema} CASCADE`);
} catch (error) {
  if (!current) throw error;
  const peak = await current.stop();
  lines.push(
    `${current.name}: the window did not answer within ${LONG_MS / 1000} s (${error.message.split('\n')[0]})`,
    `  web process resident ${MiB(current.before)} before, peak ${MiB(peak)} (+${MiB(peak - current.before)})`,
  );
  process.exitCode = 1;
} finally {
  console.log(['One huge cell, program window (WebKitGTK)', ...lines].join('\n'));
  await opened.close();
  await screen.stop();
}
