/* global document, window, requestAnimationFrame */
// The catalogue tree with a schema of 10,000 tables, in the real program window: how long from the
// click on its Tables category to the first table rows, how smoothly the list scrolls through all
// of them, and whether the keyboard reaches the last row. Run through bench/catalogue_tree.sh.
import { openApp, runSql, startDisplay, settleCleanups } from '../e2e/harness.mjs';

const TABLES = Number(process.env.TABLES ?? 10_000);
const SCHEMA = `tree_${TABLES}`;
const CATEGORY = `Tables (${TABLES})`;
const LONG = { timeout: 120_000 };

async function createSchema() {
  const [[count]] = await runSql(`SELECT count(*) FROM pg_tables WHERE schemaname = '${SCHEMA}'`);
  if (Number(count) === TABLES) return;
  await runSql(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE; CREATE SCHEMA ${SCHEMA};`);
  // In slices, so that no one transaction holds ten thousand locks.
  for (let start = 0; start < TABLES; start += 1000) {
    const end = Math.min(TABLES, start + 1000) - 1;
    await runSql(
      `DO $$ BEGIN FOR i IN ${start}..${end} LOOP ` +
        `EXECUTE format('CREATE TABLE ${SCHEMA}.%I (id integer PRIMARY KEY)', 't_' || lpad(i::text, 5, '0')); ` +
        `END LOOP; END $$;`,
    );
  }
}

async function connect(app) {
  const dialog = { role: 'dialog' };
  await app.click({ role: 'button', name: 'Add Server', within: { role: 'main' } });
  await app.waitFor({ text: 'Add PostgreSQL Server', within: dialog });
  const fields = [
    ['Connection Name', 'Bench'],
    ['Host', app.server.host],
    ['Port', String(app.server.port)],
    ['Username', app.server.user],
    ['Password', app.server.password],
    ['Database', app.server.database],
  ];
  for (const [label, text] of fields) {
    // The opening dialog may move the focus once; type again until the field holds the text.
    for (let attempt = 0; attempt < 3; attempt++) {
      await app.fill({ role: 'textbox', name: label, within: dialog }, text);
      const value = await app.eval(
        (wanted) =>
          [...document.querySelectorAll('[role="dialog"] input')].find(
            (input) => input.labels?.[0]?.textContent.trim() === wanted,
          )?.value,
        label,
      );
      if (value === text) break;
    }
  }
  await app.click({ role: 'button', name: 'Connect', within: dialog });
  await app.waitGone(dialog, LONG);
}

// In the page: clicks the row with this text and waits until a row with `expected` is drawn;
// resolves with the time to the rows in the document and to the next painted frame.
function clickAndTime(rowText, expected) {
  const rowWith = (text) =>
    [...document.querySelectorAll('[role="treeitem"]')].find((row) =>
      [...row.querySelectorAll('p')].some((el) => el.textContent === text),
    );
  return new Promise((done) => {
    const started = performance.now();
    rowWith(rowText).click();
    const poll = () => {
      if (!rowWith(expected)) return setTimeout(poll, 2);
      const inDocument = performance.now() - started;
      requestAnimationFrame(() =>
        requestAnimationFrame(() => done({ inDocument, painted: performance.now() - started })),
      );
    };
    poll();
  });
}

// In the page: scrolls the tree from top to bottom in steps of two views, a frame per step (within
// the driver's 30 s script limit);
// resolves with the frame times and the largest number of rows drawn at once.
function scrollThrough() {
  const tree = document.querySelector('[role="tree"]');
  tree.scrollTop = 0;
  const frames = [];
  let mostRows = 0;
  return new Promise((done) => {
    let last = performance.now();
    const step = () => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      mostRows = Math.max(mostRows, document.querySelectorAll('[role="treeitem"]').length);
      if (tree.scrollTop + tree.clientHeight >= tree.scrollHeight - 1) {
        const lastRow = [...document.querySelectorAll('[role="treeitem"]')].at(-1)?.innerText;
        return done({ frames: frames.slice(1), mostRows, lastRow: lastRow?.trim().split('\n')[0] });
      }
      tree.scrollTop += 2 * tree.clientHeight;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (value) => `${value.toFixed(0)} ms`;

await createSchema();
const display = await startDisplay();
const opened = await openApp({ display: display.display, testName: 'bench catalogue tree' });
const { app } = opened;
try {
  await connect(app);
  const listing = await app.eval(async (schemaName) => {
    const servers = JSON.parse(localStorage.getItem('sondrel-connections')).state.servers;
    const started = performance.now();
    const answer = await window.__SONDREL__.invoke('db_list_tables', {
      schemaName,
      serverId: servers[0].id,
    });
    return { ms: performance.now() - started, tables: answer.tables.length };
  }, SCHEMA);

  await app.click({ text: 'Bench', within: { role: 'tree' } });
  await app.waitFor({ text: 'Query Editor (0/10)', within: { role: 'tree' } }, LONG);
  const schemas = (await app.text({ role: 'tree' })).match(/Schemas \(\d+\)/)[0];
  await app.click({ text: schemas, within: { role: 'tree' } });
  // Show the bench schema first: scroll until drawn, then open it.
  await app.waitUntil(
    () =>
      app.eval((name) => {
        const tree = document.querySelector('[role="tree"]');
        const row = [...tree.querySelectorAll('[role="treeitem"] p')].find(
          (el) => el.textContent === name,
        );
        if (row) {
          row.scrollIntoView({ block: 'start' });
          return true;
        }
        tree.scrollTop += tree.clientHeight * 0.8;
        return false;
      }, SCHEMA),
    `the schema ${SCHEMA} is listed`,
    LONG,
  );
  await app.click({ text: SCHEMA, within: { role: 'tree' } });
  await app.waitFor({ text: CATEGORY, within: { role: 'tree' } }, LONG);

  const expand = await app.eval(clickAndTime, CATEGORY, 't_00000');
  const scroll = await app.eval(scrollThrough);
  console.log(`catalogue tree, one schema of ${TABLES} tables (real window)`);
  console.log(`  back end: db_list_tables answered ${listing.tables} tables in ${ms(listing.ms)}`);
  console.log(
    `  click on "${CATEGORY}" to first rows: ${ms(expand.inDocument)} in the document, ` +
      `${ms(expand.painted)} painted`,
  );
  console.log(
    `  scrolling through all rows: ${scroll.frames.length} frames, median ` +
      `${ms(percentile(scroll.frames, 50))}, 95th percentile ${ms(percentile(scroll.frames, 95))}, ` +
      `longest ${ms(Math.max(...scroll.frames))}; at most ${scroll.mostRows} rows drawn at once; ` +
      `last row "${scroll.lastRow}"`,
  );

  // Keyboard: from the top row, End reaches the very last one.
  await app.eval(() => (document.querySelector('[role="tree"]').scrollTop = 0));
  // A click on the server row toggles it: twice leaves it open, with the focus mark on it.
  await app.click({ text: 'Bench', within: { role: 'tree' } });
  await app.click({ text: 'Bench', within: { role: 'tree' } });
  await app.waitFor({ text: 'Query Editor (0/10)', within: { role: 'tree' } });
  const keyStarted = Date.now();
  await app.keys('End');
  const lastFocused = await app
    .waitUntil(async () => {
      const text = await app.eval(
        () => document.querySelector('[data-focused]')?.innerText.trim().split('\n')[0] ?? null,
      );
      return text !== null && text !== 'Bench' && text;
    }, 'the last row is focused and drawn')
    .catch(() => null);
  const keyMs = Date.now() - keyStarted;
  console.log(
    lastFocused
      ? `  End key: focus on "${lastFocused}" after ${ms(keyMs)} (incl. the driver's round trips)`
      : `  End key: the last row was not focused and drawn within ${ms(keyMs)}`,
  );
} finally {
  await opened.close();
  await settleCleanups();
  await display.stop();
}
