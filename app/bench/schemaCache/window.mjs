// The schema cache in the program's own window: build/sondrel under WebKitWebDriver and Xvfb (the
// end-to-end harness), against the database named by SONDREL_PG_DATABASE (bench/schema_cache.sh
// builds it). Times what the user waits for, each from the press to the first frame that shows it:
//   - New Query → "Schema cached …" with nothing cached (a whole refresh: the catalogue commands,
//     building and saving the record), then the Refresh Schema button until it is ready again;
//     beside them the same commands called from the page alone; and meanwhile the longest time
//     the page's thread was busy (a timer chain's longest gap: the editor answers keys only
//     between tasks) and the longest frame (which on a loaded machine also waits for the
//     compositor and the window's process, not only for the page);
//   - after a restart, New Query → "Schema cached …" from the saved record, with the page's own
//     time for loading it ("schema cache load", a User Timing measure), the longest busy stretch and
//     the longest frame.
//   node bench/schemaCache/window.mjs
/* global window, document, requestAnimationFrame -- callbacks run in the page */
import { connectThroughDialog, openApp, startDisplay } from '../../e2e/harness.mjs';

const REFRESHES = Number(process.env.ROUNDS ?? 3);
const LOADS = Number(process.env.ROUNDS ?? 3);
const REFRESH_TITLE = 'Refresh database schema for autocomplete';

// In the page: from the next click on "New Query" or on Refresh Schema, the ms until a frame shows
// the cache's age with the refresh button ready, the longest busy stretch and the longest frame.
function armTimer(refreshTitle) {
  window.__schemaTimer = { ms: null, longestFrame: 0, longestTask: 0 };
  const ready = () => {
    const button = document.querySelector(`button[title="${refreshTitle}"]`);
    return (
      button !== null &&
      !button.disabled &&
      [...document.querySelectorAll('main p, main span, main div')].some((e) =>
        e.textContent.startsWith('Schema cached '),
      )
    );
  };
  const onClick = (event) => {
    const menu = event.target.closest?.('[role="menuitem"]')?.textContent.includes('New Query');
    const refresh = event.target.closest?.(`button[title="${refreshTitle}"]`);
    if (!menu && !refresh) return;
    document.removeEventListener('click', onClick, { capture: true });
    performance.clearMeasures('schema cache load');
    const start = performance.now();
    let last = start;
    // The refresh button turns busy only once the click is handled: wait for a frame first.
    let frames = 0;
    const frame = (now) => {
      window.__schemaTimer.longestFrame = Math.max(window.__schemaTimer.longestFrame, now - last);
      last = now;
      if (++frames > 1 && ready()) window.__schemaTimer.ms = now - start;
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    let tick = start;
    const timer = () => {
      const now = performance.now();
      window.__schemaTimer.longestTask = Math.max(window.__schemaTimer.longestTask, now - tick);
      tick = now;
      if (window.__schemaTimer.ms === null) setTimeout(timer, 5);
    };
    setTimeout(timer, 5);
  };
  document.addEventListener('click', onClick, { capture: true });
}

async function waitTimer(app) {
  await app.waitUntil(() => app.eval(() => window.__schemaTimer.ms !== null), 'the schema cached', {
    timeout: 180_000,
  });
  return app.eval(() => ({
    ...window.__schemaTimer,
    load: performance.getEntriesByName('schema cache load').at(-1)?.duration ?? null,
  }));
}

async function newQuery(app, server) {
  await app.eval(armTimer, REFRESH_TITLE);
  await app.rightClick({ text: server, within: { role: 'tree' } });
  await app.click({ role: 'menuitem', name: 'New Query' });
  return waitTimer(app);
}

async function refreshAgain(app) {
  await app.eval(armTimer, REFRESH_TITLE);
  await app.click({ css: `button[title="${REFRESH_TITLE}"]` });
  return waitTimer(app);
}

// In the page: the catalogue commands of a refresh alone, sent as the page sends them.
async function commandsAlone(serverId) {
  const invoke = (cmd, args) => window.__SONDREL__.invoke(cmd, { ...args, serverId });
  const started = performance.now();
  const { schemas } = await invoke('db_list_schemas', {});
  await Promise.all([
    ...schemas.map((s) => invoke('db_list_schema_columns', { schemaName: s.name })),
    invoke('db_list_functions', {}),
  ]);
  return performance.now() - started;
}

function savedServerId(name) {
  const { servers } = JSON.parse(localStorage.getItem('sondrel-connections')).state;
  return servers.find((s) => s.name === name).id;
}

function savedRecord(itemKey) {
  const text = localStorage.getItem(itemKey);
  if (text === null) return null;
  const record = JSON.parse(text);
  return { chars: text.length, tables: Object.values(record.tables).flat().length };
}

const refreshes = [];
const alone = [];
const loads = [];
let record = null;
const screen = await startDisplay();
const opened = await openApp({ display: screen.display, testName: 'schema-cache-window-bench' });
try {
  const { app } = opened;
  const { user, host, port, database } = app.server;
  const itemKey = `sql-autocomplete:schema:${user}@${host}:${port}:${database}`;
  const name = app.unique('Bench server');
  await connectThroughDialog(app, name);
  const serverId = await app.eval(savedServerId, name);
  refreshes.push(await newQuery(app, name));
  alone.push(await app.eval(commandsAlone, serverId));
  for (let round = 1; round < REFRESHES; round++) {
    refreshes.push(await refreshAgain(app));
    alone.push(await app.eval(commandsAlone, serverId));
  }
  record = await app.eval(savedRecord, itemKey);
  for (let round = 0; record !== null && round < LOADS; round++) {
    // Local storage reaches the disk shortly after a change.
    await new Promise((done) => setTimeout(done, 2000));
    await app.restart();
    const again = app.unique('Bench server');
    await connectThroughDialog(app, again);
    loads.push(await newQuery(app, again));
  }
} finally {
  await opened.close();
  await screen.stop();
}

const ms = (t) => (t === null || Number.isNaN(t) ? 'n/a' : `${Math.round(t)} ms`);
const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
const line = (label, values) =>
  console.log(
    `  ${label.padEnd(44)} median ${ms(median(values)).padStart(8)}   min ${ms(Math.min(...values)).padStart(8)}   (${values.map(ms).join(', ')})`,
  );
console.log(
  `Schema cache in the program window (WebKitGTK), database ${process.env.SONDREL_PG_DATABASE}`,
);
const during = (label, rounds) => {
  line(
    `${label} -> "Schema cached"`,
    rounds.map((r) => r.ms),
  );
  if (rounds.some((r) => r.load !== null)) {
    line(
      '  loading the saved record (page measure)',
      rounds.map((r) => r.load ?? NaN),
    );
  }
  line(
    "  longest the page's thread was busy",
    rounds.map((r) => r.longestTask),
  );
  line(
    '  longest frame meanwhile',
    rounds.map((r) => r.longestFrame),
  );
};
during('refresh: New Query, then Refresh Schema', refreshes);
line('  the catalogue commands alone, from the page', alone);
console.log(
  record === null
    ? '  record: not saved (local storage refused it)'
    : `  record: ${record.tables} tables, ${(record.chars / 1024 / 1024).toFixed(2)} M characters`,
);
if (loads.length > 0) during('after a restart: New Query', loads);
