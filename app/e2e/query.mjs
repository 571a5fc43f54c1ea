// The SQL editor in the real window: a query tab from the tree, runs by key and button, cancel,
// errors, formatting, history, completion and the activity log.
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { connectThroughDialog, ownServer } from './harness.mjs';

const DEFAULT_TEXT = 'SELECT * FROM pg_tables LIMIT 100;';
const tabStrip = { role: 'tablist' };
const editorArea = { css: '.monaco-editor .view-lines' };

/** Adds and connects the test server; resolves with its name in the tree. */
async function connectServer(app) {
  const name = app.unique('Query server');
  await connectThroughDialog(app, name);
  return name;
}

// In the page: the editor's text, from the code editor itself (the drawn lines hold no-break spaces).
function editorText() {
  return window.monaco?.editor.getEditors().at(-1)?.getValue() ?? null;
}

// In the page: from the next `event` on, the milliseconds until `condition` holds, checked every frame.
function armTimer(event, condition, expected) {
  const conditions = {
    editorShows: () =>
      window.monaco?.editor.getEditors().at(-1)?.getValue() === expected &&
      document.querySelector('.monaco-editor .view-lines')?.textContent.includes('pg_tables'),
    // The grid draws only the rows in view: the whole result is in its row count.
    gridShows: () =>
      new RegExp(expected).test(document.body.innerText) &&
      document.querySelector('table[aria-rowcount="1001"] tr[aria-rowindex="2"] td')
        ?.textContent === '1',
  };
  const timer = { start: null, ms: null };
  window.__timer = timer;
  document.addEventListener(
    event,
    () => {
      timer.start = performance.now();
      const check = () => {
        if (conditions[condition]()) timer.ms = Math.round(performance.now() - timer.start);
        else requestAnimationFrame(check);
      };
      check();
    },
    { capture: true, once: true },
  );
}

async function timerResult(app) {
  await app.waitUntil(() => app.eval(() => window.__timer.ms !== null), 'the timed view');
  return app.eval(() => window.__timer.ms);
}

/** Opens a new query document from the server's menu and waits for its tab; resolves with ms. */
export async function newQuery(app, serverName, title) {
  await app.rightClick({ text: serverName, within: { role: 'tree' } });
  await app.eval(armTimer, 'click', 'editorShows', DEFAULT_TEXT);
  await app.click({ role: 'menuitem', name: 'New Query' });
  await app.waitFor({ text: title, within: tabStrip });
  return timerResult(app);
}

/** Replaces the editor's text by typing, as the user does. */
export async function typeStatement(app, text) {
  await app.click(editorArea);
  await app.keys('Control', 'a');
  await app.type(text);
  await app.waitUntil(async () => (await app.eval(editorText)) === text, `editor holds ${text}`);
}

/** Statements on the test server whose text holds `marker`, asked over a psql session of our own. */
async function statementsHolding(app, marker) {
  const [[count]] = await app.sql(
    `SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%${marker}%'`,
  );
  return Number(count);
}

/**
 * Connects, runs a long statement in a new query tab and waits until the server runs it; resolves
 * with the server's name and the marker the statement's text holds.
 */
async function leaveRunning(app, base) {
  const marker = app.unique(base);
  const server = await connectServer(app);
  await newQuery(app, server, 'Query 1');
  await typeStatement(app, `SELECT pg_sleep(60) AS ${marker}`);
  await app.click({ role: 'button', name: 'Run' });
  await app.waitFor({ role: 'button', name: 'Cancel' });
  await app.waitUntil(
    async () => (await statementsHolding(app, marker)) === 1,
    'the statement runs on the server',
  );
  return { server, marker };
}

/**
 * Replaces the editor's text by pasting it, as a user brings in a statement of several lines (typed,
 * each line break could accept an entry of the completion list that opens late).
 */
export async function pasteStatement(app, text) {
  await app.click(editorArea);
  await app.keys('Control', 'a');
  await app.eval((pasted) => {
    window.monaco.editor.getEditors().at(-1).trigger('keyboard', 'paste', { text: pasted });
  }, text);
  await app.waitUntil(async () => (await app.eval(editorText)) === text, `editor holds ${text}`);
}

// In the page: the error bar's text as drawn (innerText keeps a line break only where one is shown),
// whether all of it is in view without scrolling, and whether its caret stands under the first
// character of `marked` in the line above it.
function errorBarAsDrawn(marked) {
  const bar = [...document.querySelectorAll('[role="alert"]')].find((el) =>
    el.textContent.startsWith('⚠'),
  );
  const text = bar?.lastElementChild;
  if (!text) return null;
  const node = text.firstChild;
  const shown = node.textContent;
  const caret = shown.indexOf('^');
  const target = shown.lastIndexOf(marked, caret);
  const left = (at) => {
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + 1);
    return range.getBoundingClientRect().left;
  };
  return {
    text: text.innerText,
    whole: bar.scrollHeight <= bar.clientHeight,
    caretUnderMark: caret < 0 || target < 0 ? null : Math.abs(left(caret) - left(target)) < 1,
  };
}

// In the page: whether the code editor has the input focus.
function editorFocused() {
  return Boolean(document.activeElement?.closest('.monaco-editor'));
}

// In the page: the id of the first saved server.
function firstServerId() {
  return JSON.parse(localStorage.getItem('sondrel-connections')).state.servers[0].id;
}

/** Each server row's name and the status its dot shows. */
export function serverStatuses(app) {
  return app.eval(() =>
    [...document.querySelectorAll('[data-status]')].map((dot) => [
      dot.closest('[role="treeitem"]')?.innerText.trim().split('\n')[0],
      dot.getAttribute('data-status'),
    ]),
  );
}

/** Opens the activity log filtered to the entries that name the server (it draws only rows in view). */
async function showLogOf(app, name) {
  if (!(await app.exists({ label: 'Log-Einträge durchsuchen' }))) {
    await app.click({ text: 'Activity Log', exact: false });
  }
  await app.fill({ label: 'Log-Einträge durchsuchen' }, name);
}

/** Runs the editor's text with the Run button and waits for the run to end. */
export async function runAndWait(app) {
  await app.click({ role: 'button', name: 'Run' });
  await app.waitFor({ role: 'button', name: 'Run' }, { timeout: 20_000 });
}

/** Types the statement and runs it with the Run button; resolves once the run has ended. */
async function typeAndRun(app, sql) {
  await typeStatement(app, sql);
  await app.keys('Escape'); // the completion list would cover the editor
  await runAndWait(app);
}

/** The result grid's column names and the texts of its first row. */
function firstRow(app) {
  return app.eval(() => {
    const texts = (selector) =>
      [...document.querySelectorAll(selector)].map((cell) => cell.innerText.trim());
    return {
      heads: texts('table thead th[aria-colindex] > div > div:first-child'),
      cells: texts('table tr[aria-rowindex="2"] td[aria-colindex]'),
    };
  });
}

/** A server of the flow's own, connected, with a query tab that has run once; `own` ends it. */
async function connectOwnServer(app, base) {
  const own = await ownServer();
  const name = app.unique(base);
  try {
    await connectThroughDialog(app, name, own.server);
    await newQuery(app, name, 'Query 1');
    await typeStatement(app, 'SELECT 6 * 7 AS answer');
    await runAndWait(app);
    await app.waitFor({ text: '42', within: { css: 'table' } });
  } catch (error) {
    await own.remove();
    throw error;
  }
  return { own, name };
}

const externalRequests = (app) =>
  app.eval(() => performance.getEntriesByType('resource').map((entry) => entry.name));

// In the page: the buttons, fields, tabs and tree rows that lie outside the window or are cut off by a
// box that does not scroll. What a scrolling box cuts off is reached by scrolling it, so only the part
// inside such a box counts.
function controlsOutside() {
  const scrolls = (value) => value === 'auto' || value === 'scroll';
  const controls = document.querySelectorAll(
    'button, input, textarea, select, [role="button"], [role="tab"], [role="treeitem"]',
  );
  // Where the control's reachable part is cut off, or null; `part` is that part.
  const cutBy = (control, part) => {
    for (let box = control.parentElement; box !== document.body; box = box.parentElement) {
      const style = getComputedStyle(box);
      const edge = box.getBoundingClientRect();
      for (const [overflow, low, high] of [
        [style.overflowX, 'left', 'right'],
        [style.overflowY, 'top', 'bottom'],
      ]) {
        if (scrolls(overflow)) {
          part[low] = Math.max(part[low], edge[low]);
          part[high] = Math.min(part[high], edge[high]);
        } else if (
          overflow !== 'visible' &&
          (part[low] < edge[low] - 1 || part[high] > edge[high] + 1)
        )
          return box.className || box.tagName;
      }
      if (part.left >= part.right || part.top >= part.bottom) return null; // scrolled out of view
    }
    const inside =
      part.left >= -1 &&
      part.top >= -1 &&
      part.right <= window.innerWidth + 1 &&
      part.bottom <= window.innerHeight + 1;
    return inside ? null : 'the window';
  };
  const out = [];
  for (const control of controls) {
    if (!control.checkVisibility({ visibilityProperty: true })) continue;
    const { left, top, right, bottom, width, height } = control.getBoundingClientRect();
    if (width === 0 || height === 0) continue;
    const box = cutBy(control, { left, top, right, bottom });
    if (!box) continue;
    const name = (control.getAttribute('aria-label') || control.innerText || control.className)
      .trim()
      .slice(0, 40);
    const x = `${Math.round(left)}–${Math.round(right)}`;
    const y = `${Math.round(top)}–${Math.round(bottom)}`;
    out.push(`${name} at x ${x}, y ${y} cut by ${box}`);
  }
  return { count: controls.length, out };
}

// In the page: focuses each control in turn (the query toolbar's, the tabs', the results' and the
// activity log's among them); resolves with every one after whose focus the page, or a box that does
// not scroll, was scrolled sideways.
async function sidewaysScrollsOnFocus() {
  const scrolls = (value) => value === 'auto' || value === 'scroll';
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const controls = [
    ...document.querySelectorAll(
      'button, input, textarea, select, [role="button"], [role="tab"], [role="treeitem"]',
    ),
  ];
  const moved = [];
  for (const control of controls) {
    control.focus();
    await frame();
    const shifted = [document.scrollingElement, ...document.querySelectorAll('body *')].filter(
      (box) =>
        box.scrollLeft !== 0 &&
        (box === document.scrollingElement || !scrolls(getComputedStyle(box).overflowX)),
    );
    for (const box of shifted) {
      moved.push(
        `${control.getAttribute('aria-label') || control.innerText.trim()}: ${box.className || box.tagName} by ${box.scrollLeft} px`,
      );
      box.scrollLeft = 0;
    }
  }
  return { count: controls.length, moved };
}

// In the page: how many rows of the result grid lie wholly in view.
function resultRowsInView() {
  const scroller = document.querySelector('table[aria-rowcount]')?.closest('[class*="scroller"]');
  if (!scroller) return 0;
  const view = scroller.getBoundingClientRect();
  const head = scroller.querySelector('thead')?.getBoundingClientRect().bottom ?? view.top;
  return [...scroller.querySelectorAll('tbody tr[aria-rowindex]')].filter((row) => {
    const r = row.getBoundingClientRect();
    return r.top >= head - 1 && r.bottom <= Math.min(view.bottom, window.innerHeight) + 1;
  }).length;
}

// In the page: the parts of the results header (row count, duration, age, the more-rows note) that
// are drawn narrower than their text, or past the header's end.
function resultHeadCut() {
  const count = [...document.querySelectorAll('p')].find((p) => /^[\d,.]+ rows/.test(p.innerText));
  const head = count.parentElement;
  const end = head.getBoundingClientRect().right;
  return [...head.querySelectorAll('*')]
    .filter((el) => el.scrollWidth > el.clientWidth || el.getBoundingClientRect().right > end)
    .map((el) => el.innerText.trim() || el.className);
}

// In the page: scrolls the result grid to its end (down, and right when `right`), then gives two
// points of its last row: at the middle of its lower edge and at its right-hand end, with the room
// the grid's scroll bars take.
function lastRowSpots(right) {
  const scroller = document.querySelector('[data-grid-scroller]');
  const total = document.querySelector('table[aria-rowcount]')?.getAttribute('aria-rowcount');
  const started = performance.now();
  // The grid draws the rows of a new scroll position on a later frame, which on a loaded machine can
  // be several frames on: look until the last row is drawn, within bounds.
  const lastRow = () => {
    scroller.scrollTop = scroller.scrollHeight;
    if (right) scroller.scrollLeft = scroller.scrollWidth;
    const rows = scroller.querySelectorAll('tbody tr[aria-rowindex]');
    return rows[rows.length - 1];
  };
  return new Promise((done) => {
    const look = () => {
      const last = lastRow();
      if (last.getAttribute('aria-rowindex') !== total && performance.now() - started < 3000) {
        requestAnimationFrame(look);
        return;
      }
      const view = scroller.getBoundingClientRect();
      const row = last.getBoundingClientRect();
      const inside = view.left + scroller.clientWidth;
      done({
        rowIndex: last.getAttribute('aria-rowindex'),
        lower: {
          x: Math.round(view.left + scroller.clientWidth / 2),
          y: Math.round(row.bottom - 3),
        },
        end: {
          x: Math.round(Math.min(row.right, inside) - 3),
          y: Math.round(row.top + row.height / 2),
        },
        barHeight: scroller.offsetHeight - scroller.clientHeight,
        barWidth: scroller.offsetWidth - scroller.clientWidth,
      });
    };
    lastRow();
    requestAnimationFrame(() => requestAnimationFrame(look));
  });
}

// In the page: scrolls the tree to its end and gives the right-hand end of its last drawn row.
function lastTreeRowEnd() {
  const tree = document.querySelector('[role="tree"]');
  tree.scrollTop = tree.scrollHeight;
  return new Promise((done) =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const view = tree.getBoundingClientRect();
        // The lowest row wholly in view (the list keeps rows past the view drawn, in any order).
        const row = [...tree.querySelectorAll('[role="treeitem"]')]
          .filter((item) => {
            const r = item.getBoundingClientRect();
            return r.top >= view.top && r.bottom <= view.bottom;
          })
          .sort((a, b) => b.getBoundingClientRect().top - a.getBoundingClientRect().top)[0];
        const r = row.getBoundingClientRect();
        done({
          name: row.innerText.trim(),
          x: Math.round(r.right - 3),
          y: Math.round(r.top + r.height / 2),
          overflows: tree.scrollHeight > tree.clientHeight,
        });
      }),
    ),
  );
}

export const tests = [
  {
    name: 'a new query tab loads the editor from the program and runs with Ctrl+Enter',
    async run(app) {
      const server = await connectServer(app);
      const firstMs = await newQuery(app, server, 'Query 1');
      assert.equal(await app.eval(editorText), DEFAULT_TEXT);
      assert.deepEqual(await externalRequests(app), [], 'the editor loads nothing from elsewhere');

      const statement = 'SELECT generate_series(1, 1000) AS n';
      await typeStatement(app, statement);
      await app.eval(armTimer, 'keydown', 'gridShows', '1\\D?000 rows');
      await app.keys('Control', 'Enter');
      const gridMs = await timerResult(app);
      assert.equal(await app.eval(editorText), statement, 'Ctrl+Enter inserts nothing');
      await app.waitFor({ role: 'button', name: 'Run' });

      // The back end's own answer time for the same statement, for comparison.
      const answerMs = await app.eval(
        async (serverId) => {
          const started = performance.now();
          await window.__SONDREL__.invoke('db_execute_query', {
            sql: 'SELECT generate_series(1, 1000) AS n',
            limit: 1000,
            serverId,
          });
          return Math.round(performance.now() - started);
        },
        await app.eval(firstServerId),
      );

      const laterMs = await newQuery(app, server, 'Query 2');
      console.log(
        `    editor ready: first tab ${firstMs} ms, later tab ${laterMs} ms; ` +
          `1000-row grid ${gridMs} ms (back-end answer ${answerMs} ms)`,
      );
      assert.deepEqual(await externalRequests(app), []);
      assert.deepEqual(app.pageErrors(), [], 'the page logs no error');
    },
  },
  {
    name: 'Cancel stops a long statement, the next runs at once, and a bad one shows its error',
    async run(app) {
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await typeStatement(app, 'SELECT pg_sleep(20)');
      await app.click({ role: 'button', name: 'Run' });
      await app.click({ role: 'button', name: 'Cancel' });
      const cancelledAt = Date.now();
      await app.waitForText('Query cancelled', { timeout: 2000 });
      assert.ok(Date.now() - cancelledAt < 2000, 'cancelled within 2 s');

      await typeStatement(app, 'SELECT 41 + 1 AS answer');
      await app.keys('Control', 'Enter');
      await app.waitFor({ text: '42', within: { css: 'table' } }, { timeout: 3000 });

      await typeStatement(app, 'SELEC 1');
      await app.keys('Control', 'Enter');
      await app.waitFor({
        text: 'Query failed: db error',
        exact: false,
        within: { role: 'alert' },
      });
    },
  },
  {
    name: 'a server error shows its detail, hint and line in the error bar and in the activity log',
    async run(app) {
      const table = app.unique('people').toLowerCase();
      await app.sql(`
        CREATE TABLE public.${table} (email text UNIQUE);
        INSERT INTO public.${table} VALUES ('a@example.test');`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');

      await typeStatement(app, `INSERT INTO ${table} VALUES ('a@example.test')`);
      await app.keys('Escape');
      await app.keys('Control', 'Enter');
      await app.waitForText('already exists.');
      assert.deepEqual(await app.eval(errorBarAsDrawn, ''), {
        text: [
          `Query failed: db error: ERROR: duplicate key value violates unique constraint "${table}_email_key"`,
          'DETAIL: Key (email)=(a@example.test) already exists.',
        ].join('\n'),
        whole: true,
        caretUnderMark: null,
      });
      await app.screenshot('unique violation');

      await pasteStatement(app, `SELECT email\nFROM ${table}\nWHERE emial = 'a@example.test'`);
      await app.keys('Control', 'Enter');
      await app.waitForText('HINT: ');
      assert.deepEqual(await app.eval(errorBarAsDrawn, 'emial'), {
        text: [
          'Query failed: db error: ERROR: column "emial" does not exist',
          "LINE 3: WHERE emial = 'a@example.test'",
          '              ^',
          `HINT: Perhaps you meant to reference the column "${table}.email".`,
        ].join('\n'),
        whole: true,
        caretUnderMark: true,
      });
      await app.screenshot('line and hint');

      await app.click({ text: 'Activity Log', exact: false });
      await app.fill({ label: 'Log-Einträge durchsuchen' }, 'emial');
      await app.click({
        text: 'Query failed: db error: ERROR: column "emial"',
        exact: false,
        within: { css: '#activity-log-content-sondrel' },
      });
      const message = await app.eval(() => {
        const details = document.querySelector('[role="dialog"][aria-label="Log-Eintrag Details"]');
        const label = [...(details?.querySelectorAll('div') ?? [])].find(
          (el) => el.textContent === 'Nachricht',
        );
        return label?.nextElementSibling?.innerText ?? null;
      });
      assert.ok(
        message?.startsWith(
          'Query failed: db error: ERROR: column "emial" does not exist\nLINE 3: ',
        ),
        `the entry names the failure once and keeps its lines: ${message}`,
      );
      assert.ok(
        message.endsWith(`HINT: Perhaps you meant to reference the column "${table}.email".`),
      );
      await app.fill({ label: 'Log-Einträge durchsuchen' }, 'Query failed');
      await app.waitForText('already exists.');
      assert.ok(!(await app.pageText()).includes('Query failed: Query failed'), 'one prefix only');
      await app.screenshot('log entry');
    },
  },
  {
    name: 'Format, completion of a fixture table, and History putting a statement back',
    async run(app) {
      const table = app.unique('orders').toLowerCase();
      const server = await connectServer(app);
      const created = await app.invoke('db_execute_query', {
        sql: `CREATE TABLE public.${table} (id int PRIMARY KEY, total numeric)`,
        serverId: await app.eval(firstServerId),
      });
      assert.equal(created.ok?.status, 'completed', `fixture table: ${JSON.stringify(created)}`);
      await newQuery(app, server, 'Query 1');
      await app.waitForText('Schema cached', { timeout: 20_000 });

      await typeStatement(app, 'select 1 as a from pg_class');
      await app.click({ role: 'button', name: 'Format' });
      await app.waitUntil(
        async () => (await app.eval(editorText)) === 'SELECT\n  1 AS a\nFROM\n  pg_class',
        'the formatted text',
      );
      await app.keys('Control', 'Enter');
      await app.waitFor({ role: 'button', name: 'Run' });

      // Other tests leave many tables on the shared server: start the name so the list shows it.
      await typeStatement(app, `SELECT * FROM ${table.slice(0, -1)}`);
      await app.waitFor({ text: table, exact: false, within: { css: '.suggest-widget' } });
      await app.keys('Escape');

      await app.click({ role: 'button', name: 'History' });
      await app.waitForText('Query History');
      await app.click({ text: 'SELECT 1 AS a FROM pg_class', exact: false });
      await app.waitUntil(
        async () => (await app.eval(editorText)) === 'SELECT\n  1 AS a\nFROM\n  pg_class',
        'the statement from the history',
      );
      await app.waitUntil(() => app.eval(editorFocused), 'the editor has the focus after a click');

      // Chosen by Enter on the focused entry, the same.
      await typeStatement(app, 'SELECT 2');
      await app.click({ role: 'button', name: 'History' });
      await app.waitForText('Query History');
      await app.eval(() =>
        [...document.querySelectorAll('[role="button"][title]')]
          .find((card) => card.textContent.includes('SELECT 1 AS a FROM pg_class'))
          .focus(),
      );
      await app.keys('Enter');
      await app.waitUntil(
        async () => (await app.eval(editorText)) === 'SELECT\n  1 AS a\nFROM\n  pg_class',
        'the statement chosen by Enter',
      );
      await app.waitUntil(() => app.eval(editorFocused), 'the editor has the focus after Enter');
    },
  },
  {
    name: 'Format keeps a string continued on the next line as it is and says why, and it runs as one string',
    async run(app) {
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await typeStatement(app, "SELECT 'foo'");
      await app.keys('Enter');
      await app.type("'bar' AS cont");
      const continued = "SELECT 'foo'\n'bar' AS cont";
      await app.waitUntil(async () => (await app.eval(editorText)) === continued, 'two lines');
      await app.keys('Escape');

      await app.click({ role: 'button', name: 'Format' });
      await app.waitForText('could not be formatted safely and is left unchanged');
      assert.equal(await app.eval(editorText), continued, 'the text is kept');
      await app.screenshot('format refused');

      await app.click({ role: 'button', name: 'Run' });
      await app.waitFor({ text: 'foobar', within: { css: 'table' } });
    },
  },
  {
    name: 'Escape closes the history and the editor has the focus again',
    async run(app) {
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await app.click({ role: 'button', name: 'History' });
      await app.waitForText('Query History');
      await app.keys('Escape');
      await app.waitForNoText('Query History');
      await app.waitUntil(() => app.eval(editorFocused), 'the editor has the focus');
      // Typed at once, without a click, the keys reach the editor.
      await app.keys('Control', 'a');
      await app.type('SELECT 5');
      await app.waitUntil(async () => (await app.eval(editorText)) === 'SELECT 5', 'typed text');
    },
  },
  {
    name: 'History open in one tab stays open while a run ends in another',
    async run(app) {
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await app.click({ role: 'button', name: 'History' });
      await app.waitForText('Query History');
      await newQuery(app, server, 'Query 2');
      await app.waitForNoText('Query History');

      const slow = 'SELECT pg_sleep(1.5), 7 AS seven';
      await typeStatement(app, slow);
      await app.click({ role: 'button', name: 'Run' });
      await app.click({ role: 'tab', name: 'Query 1', exact: false });
      await app.waitForText('Query History');
      // The run's entry appears in the history once the run in Query 2 has ended.
      await app.waitFor({ text: slow }, { timeout: 20_000 });
      assert.ok(await app.exists({ text: 'Query History' }), 'the history of Query 1 stays open');

      await app.click({ role: 'tab', name: 'Query 2', exact: false });
      await app.waitFor({ text: '7', within: { css: 'table' } });
      assert.equal(await app.exists({ text: 'Query History' }), false);
    },
  },
  {
    name: 'completion finds a table past the first hundred by the typed word',
    async run(app) {
      const schema = app.unique('wide').toLowerCase();
      await app.sql(`
        CREATE SCHEMA ${schema};
        DO $$ BEGIN
          FOR i IN 1..150 LOOP
            EXECUTE format('CREATE TABLE ${schema}.t_%s (id int)', lpad(i::text, 3, '0'));
          END LOOP;
        END $$;
        CREATE TABLE ${schema}.zz_target (id int);`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await app.waitForText('Schema cached', { timeout: 60_000 });
      await typeStatement(app, 'SELECT * FROM zz_t');
      await app.waitFor({ text: 'zz_target', exact: false, within: { css: '.suggest-widget' } });
    },
  },
  {
    name: 'completion quotes mixed-case names, offers a quoted schema’s tables, and they run',
    async run(app) {
      await app.sql(`
        DROP TABLE IF EXISTS public."Orders";
        DROP SCHEMA IF EXISTS "My Schema" CASCADE;
        CREATE TABLE public."Orders" (id int);
        INSERT INTO public."Orders" VALUES (4711);
        CREATE SCHEMA "My Schema";
        CREATE TABLE "My Schema"."MixedCase" (id int);
        INSERT INTO "My Schema"."MixedCase" VALUES (815);`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await app.waitForText('Schema cached', { timeout: 60_000 });
      const suggestions = { css: '.suggest-widget' };
      const grid = { css: 'table' };

      // Other flows leave tables named orders_…: pick this one from the list by its label.
      await typeStatement(app, 'SELECT * FROM Orders');
      await app.click({ text: 'Orders', within: suggestions });
      const orders = 'SELECT * FROM "Orders"';
      await app.waitUntil(async () => (await app.eval(editorText)) === orders, orders);
      await app.keys('Control', 'Enter');
      await app.waitFor({ text: '4711', within: grid });

      await typeStatement(app, 'SELECT * FROM "My Schema".');
      await app.waitFor({ text: 'MixedCase', within: suggestions });
      assert.deepEqual(
        await app.eval(() =>
          [...document.querySelectorAll('.suggest-widget .monaco-list-row .label-name')].map(
            (label) => label.textContent,
          ),
        ),
        ['MixedCase'],
        'after the quoted schema only its table is offered',
      );
      await app.keys('Enter');
      const mixed = 'SELECT * FROM "My Schema"."MixedCase"';
      await app.waitUntil(async () => (await app.eval(editorText)) === mixed, mixed);
      await app.keys('Control', 'Enter');
      await app.waitFor({ text: '815', within: grid });

      // A user who types the opening quote: the editor closes it, and the chosen name replaces both.
      await app.click(editorArea);
      await app.keys('Control', 'a');
      await app.type('SELECT * FROM "Ord');
      await app.click({ text: 'Orders', within: suggestions });
      await app.waitUntil(async () => (await app.eval(editorText)) === orders, orders);
      await app.keys('Control', 'Enter');
      await app.waitFor({ text: '4711', within: grid });
      assert.deepEqual(app.pageErrors(), [], 'the page logs no error');
    },
  },
  {
    name: 'the toolbar shows whole button labels in the program’s 1200×800 window',
    async run(app) {
      await app.browser.setWindowRect(null, null, 1200, 800);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await app.waitForText('Schema cached', { timeout: 60_000 });
      // The refresh's spinner fades out after it ends; while it turns, its ring's rotated box is
      // wider than the ring (drawn on the CPU the rotation is part of layout), so measure once it is gone.
      await app.waitUntil(
        () => app.eval(() => !document.querySelector('.mantine-Button-loader')),
        'the schema refresh spinner gone',
      );
      // Every element inside every toolbar button is as wide as its content (the button itself
      // also spans the overlay its loading state draws, so its own scroll width says nothing).
      const clipped = await app.eval(() => {
        const buttons = [...document.querySelectorAll('button')].filter((b) =>
          ['Run', 'Refresh Schema', 'Format', 'History'].includes(b.innerText.trim()),
        );
        const cut = buttons.flatMap((button) =>
          [...button.querySelectorAll('*')]
            .filter((el) => el.scrollWidth > el.clientWidth)
            .map((el) => `${button.innerText.trim()}: ${el.className}`),
        );
        return { count: buttons.length, cut };
      });
      assert.equal(clipped.count, 4, 'the four toolbar buttons are drawn');
      assert.deepEqual(clipped.cut, [], 'no part of a button is narrower than its content');
    },
  },
  {
    name: 'from the smallest window up every control is in reach and the results keep their rows',
    async run(app) {
      await app.browser.setWindowRect(0, 0, 800, 600);
      // Two servers with tabs, one named longer than the row of servers over the tabs is wide.
      const other = app.unique('A server whose name runs on past the width of the row of servers');
      await connectThroughDialog(app, other);
      const server = await connectServer(app);
      await newQuery(app, other, 'Query 1');
      await newQuery(app, server, 'Query 1');
      await app.waitFor({ role: 'toolbar', name: 'Servers' });
      // A result cut at the row limit: the longest results header.
      await typeStatement(
        app,
        'SELECT g AS n, md5(g::text) AS hash FROM generate_series(1, 5000) g',
      );
      await app.keys('Control', 'Enter');
      await app.waitForText('More results available');
      // Tree rows to check too: the server's categories and its roles, more than the tree shows.
      await app.click({ text: server, within: { role: 'tree' } });
      await app.keys('ArrowRight');
      await app.click({ text: 'Users', exact: false, within: { role: 'tree' } });
      await app.keys('ArrowRight');
      await app.waitFor({ text: 'postgres', within: { role: 'tree' } });
      const logToggle = { role: 'button', name: 'Activity Log', exact: false };
      const logOpen = async (open) => {
        if ((await (await app.find(logToggle)).getAttribute('aria-expanded')) !== String(open))
          await app.click(logToggle);
        await app.waitUntil(
          async () =>
            (await (await app.find(logToggle)).getAttribute('aria-expanded')) === String(open),
          `the activity log ${open ? 'open' : 'closed'}`,
        );
      };
      // The program's minimum, its default and a size between.
      for (const [width, height] of [
        [800, 600],
        [1000, 700],
        [1200, 800],
      ]) {
        const size = `${width}×${height}`;
        await app.resize(width, height);
        await logOpen(true);
        await app.click({ text: 'Connecting to', exact: false });
        await app.waitFor({ role: 'dialog', name: 'Log-Eintrag Details' });
        await app.screenshot(`${size} log open`);
        const open = await app.eval(controlsOutside);
        assert.ok(open.count > 20, `${size}: the controls are found (${open.count})`);
        assert.deepEqual(open.out, [], `${size}, log open: every control lies in the window`);
        for (const label of ['Error', 'Logs exportieren', 'Alle Logs löschen'])
          await app.waitFor({
            role: 'button',
            name: label,
            within: { css: '#activity-log-content-sondrel' },
          });

        const focused = await app.eval(sidewaysScrollsOnFocus);
        assert.ok(focused.count > 20, `${size}: the controls are focused (${focused.count})`);
        assert.deepEqual(focused.moved, [], `${size}: focusing a control scrolls nothing sideways`);
        await app.click({ label: 'Details-Panel schließen' });

        await app.click({ role: 'button', name: 'History' });
        await app.waitForText('Query History');
        assert.deepEqual((await app.eval(controlsOutside)).out, [], `${size}, history shown`);
        await app.click({ role: 'button', name: 'Close' });
        await app.waitFor({ css: 'table[aria-rowcount]' });

        await logOpen(false);
        await app.screenshot(`${size} log closed`);
        assert.deepEqual((await app.eval(controlsOutside)).out, [], `${size}, log closed`);
        const rows = await app.eval(resultRowsInView);
        assert.ok(rows >= 5, `${size}, log closed: ${rows} result rows in view, at least 5 wanted`);
        assert.deepEqual(await app.eval(resultHeadCut), [], `${size}: the results header is whole`);
        if (height >= 800) {
          const editorPane = await app.eval(
            () =>
              document.querySelector('.monaco-editor').closest('[class*="editorPane"]')
                .offsetHeight,
          );
          assert.equal(editorPane, 250, `${size}: the editor pane keeps its height`);
        }
      }
    },
  },
  {
    name: 'the activity log gives way in a low window and its handle resizes it from what is drawn',
    async run(app) {
      await app.browser.setWindowRect(0, 0, 1200, 800);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await app.click(editorArea);
      await app.keys('Control', 'Enter');
      await app.waitFor({ css: 'table[aria-rowcount] tbody tr[aria-rowindex]' });
      await app.click({ role: 'button', name: 'Activity Log', exact: false });
      const handle = { role: 'separator', name: 'Resize log panel' };
      const logHeight = () =>
        app.eval(() => document.getElementById('activity-log-content-sondrel').offsetHeight);
      const dragHandle = async (upward) => {
        const { x, y } = await app.eval(
          (el) => {
            const r = el.getBoundingClientRect();
            return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
          },
          await app.find(handle),
        );
        await app.browser.performActions([
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: 'viewport', x, y },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerMove', origin: 'viewport', x, y: y - upward, duration: 100 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ]);
        await app.browser.releaseActions();
      };
      assert.equal(await logHeight(), 200);

      // Dragged far up, the log stops short of its largest height: the query tab keeps its room.
      await dragHandle(400);
      const drawn = await logHeight();
      assert.ok(drawn > 200 && drawn < 500, `the log is drawn ${drawn} px high, held below 500`);
      const rows = await app.eval(resultRowsInView);
      assert.ok(rows >= 3, `${rows} result rows in view beside the tall log, at least 3 wanted`);

      // Dragged down again, it shrinks at once, from the height it is drawn at.
      await dragHandle(-50);
      assert.equal(await logHeight(), drawn - 50);
    },
  },
  {
    name: 'runs are written to the activity log, and its export lands in Downloads',
    async run(app) {
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await app.click(editorArea);
      await app.keys('Control', 'Enter');
      await app.waitFor({ role: 'button', name: 'Run' });
      await app.click({ text: 'Activity Log', exact: false });
      await app.waitForText(`Connected to ${server}`);
      await app.waitForText('Executing query: SELECT * FROM pg_tables LIMIT 100;');
      await app.waitForText('row(s) returned');

      await app.click({ label: 'Logs exportieren' });
      const downloads = join(app.dirs.home, 'Downloads');
      const file = await app.waitUntil(async () => {
        const names = await readdir(downloads).catch(() => []);
        return names.find((name) => /^activity-log-sondrel-.*\.txt$/.test(name));
      }, 'the exported log in Downloads');
      const text = await readFile(join(downloads, file), 'utf8');
      assert.ok(text.includes(`Connected to ${server}`), 'the export holds the connect entry');
      assert.match(text, /Executing query: SELECT \* FROM pg_tables LIMIT 100;/);
      assert.match(text, /Query completed: \d+ row\(s\) returned/);
    },
  },
  {
    name: 'a self-join shows both columns, NaN and Infinity show as such, an UPDATE says what it changed',
    async run(app) {
      const table = app.unique('people').toLowerCase();
      await app.sql(`
        CREATE TABLE public.${table} (id int PRIMARY KEY, name text);
        INSERT INTO public.${table} VALUES (1, 'person 1'), (2, 'person 2'), (101, 'person 101');`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');

      await typeStatement(
        app,
        `SELECT p.id, p.name, q.id, q.name FROM ${table} p JOIN ${table} q ON q.id = p.id + 100`,
      );
      await app.keys('Escape'); // the completion list would cover the editor
      await app.keys('Control', 'Enter');
      await app.waitForText('1 rows');
      assert.deepEqual(await firstRow(app), {
        heads: ['id', 'name', 'id (2)', 'name (2)'],
        cells: ['1', 'person 1', '101', 'person 101'],
      });
      await app.screenshot('self-join');

      await typeStatement(
        app,
        "SELECT 'NaN'::float8 AS a, 'Infinity'::float8 AS b, '-Infinity'::float4 AS c, NULL::float8 AS d",
      );
      await app.keys('Escape');
      await app.keys('Control', 'Enter');
      await app.waitFor({ text: '-Infinity', within: { css: 'table' } });
      assert.deepEqual((await firstRow(app)).cells, ['NaN', 'Infinity', '-Infinity', '(NULL)']);
      await app.screenshot('non-finite');

      await typeStatement(app, `UPDATE ${table} SET name = upper(name) WHERE id < 100`);
      await app.keys('Escape');
      await app.keys('Control', 'Enter');
      await app.waitForText('2 rows affected');
      assert.ok(!(await app.pageText()).includes('No results returned'));
      await app.screenshot('update');
      await app.click({ text: 'Activity Log', exact: false });
      await app.waitForText('Query completed: 2 rows affected');
      assert.deepEqual(app.pageErrors(), [], 'the page logs no error');
    },
  },
  {
    name: 'an empty result keeps its headers, JSON and float values show as what they are, COPY and \\d say why not',
    async run(app) {
      const table = app.unique('people').toLowerCase();
      await app.sql(`CREATE TABLE public.${table} (id int PRIMARY KEY, name text)`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');

      await typeAndRun(app, `SELECT id, name FROM ${table} WHERE false`);
      await app.waitForText('0 rows');
      assert.deepEqual(await firstRow(app), { heads: ['id', 'name'], cells: [] });
      assert.ok(!(await app.pageText()).includes('No results returned'));
      await app.screenshot('empty result');
      await typeAndRun(app, `CREATE INDEX ON ${table} (name)`);
      await app.waitForText('No results returned');

      await typeAndRun(
        app,
        `SELECT NULL::json AS a, 'null'::json AS b, '"123"'::jsonb AS c, '123'::jsonb AS d, ` +
          `'"(NULL)"'::json AS e, '{"n": 1}'::jsonb AS f, '-0'::float8 AS g`,
      );
      await app.waitFor({ text: '-0', within: { css: 'table' } });
      assert.deepEqual((await firstRow(app)).cells, [
        '(NULL)',
        'null',
        '"123"',
        '123',
        '"(NULL)"',
        '{"n":1}',
        '-0',
      ]);
      await app.screenshot('json and negative zero');

      const copyRefused = 'COPY to or from the client (STDOUT, STDIN) is not supported here';
      for (const [sql, text] of [
        [`COPY ${table} TO STDOUT`, copyRefused],
        [`COPY ${table} FROM STDIN`, copyRefused],
        [`\\d ${table}`, '\\d is a psql command: backslash commands belong to psql'],
      ]) {
        await typeAndRun(app, sql);
        await app.waitFor({ text: text, exact: false, within: { role: 'alert' } });
      }
      await typeAndRun(app, `SELECT count(*) AS n FROM ${table}`);
      await app.waitFor({ text: '0', within: { css: 'table' } });
      assert.deepEqual(app.pageErrors(), [], 'the page logs no error');
    },
  },
  {
    name: 'a transaction the server ended shows in the query tab with its reason, and the log warns of it',
    async run(app) {
      const table = app.unique('ended').toLowerCase();
      await app.sql(`CREATE TABLE public.${table} (n int)`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await typeAndRun(app, "SET idle_in_transaction_session_timeout = '3s'");
      // Pasted, so that the server does not end the session while the INSERT is typed.
      for (const sql of ['BEGIN', `INSERT INTO ${table} VALUES (1)`]) {
        await pasteStatement(app, sql);
        await runAndWait(app);
      }
      await app.waitForText('1 rows affected');
      await app.waitFor({ role: 'status', name: 'Transaction open' });
      // The user pauses; the server ends the idle transaction's session.
      await new Promise((done) => setTimeout(done, 4000));

      // The tree's next read meets the ended session: the tab the user works in says what was lost.
      await app.rightClick({ text: server, within: { role: 'tree' } });
      await app.click({ role: 'menuitem', name: 'Refresh' });
      const reason = 'FATAL: terminating connection due to idle-in-transaction timeout';
      const lost = 'The transaction that was open on the session was rolled back with it';
      for (const text of [reason, lost]) {
        await app.waitFor({ text, exact: false, within: { role: 'alert' } });
      }
      await app.waitGone({ role: 'status', name: 'Transaction open' });
      await app.screenshot('transaction ended by the server');
      await showLogOf(app, server);
      await app.waitFor({ text: lost, exact: false, within: { css: '[data-level="warning"]' } });

      // What the user runs next runs on the new session: the COMMIT stores nothing.
      await typeAndRun(app, 'COMMIT');
      await app.waitGone({ text: lost, exact: false, within: { role: 'alert' } });
      assert.deepEqual(await app.sql(`SELECT count(*) FROM ${table}`), [['0']], 'nothing stored');
    },
  },
  {
    name: 'a COMMIT of a failed transaction shows ROLLBACK in the results, the log and the history',
    async run(app) {
      const table = app.unique('kept').toLowerCase();
      await app.sql(`CREATE TABLE public.${table} (n int)`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await typeAndRun(app, 'BEGIN');
      await typeAndRun(app, `INSERT INTO ${table} VALUES (1)`);
      await app.waitForText('1 rows affected');
      await typeAndRun(app, 'SELECT 1/0');
      await app.waitFor({ text: 'division by zero', exact: false, within: { role: 'alert' } });
      await typeAndRun(app, 'COMMIT');
      const rolledBack =
        'Transaction rolled back: the server answered ROLLBACK, nothing was committed';
      await app.waitFor({ role: 'status', name: rolledBack });
      await app.screenshot('rolled back commit');
      assert.deepEqual(await app.sql(`SELECT count(*) FROM ${table}`), [['0']], 'nothing stored');

      await showLogOf(app, 'Transaction rolled back');
      await app.waitFor({ text: rolledBack, within: { css: '[data-level="warning"]' } });
      await app.click({ role: 'button', name: 'History' });
      const newest = { css: '[role="button"][title="COMMIT"]' };
      await app.waitFor({ label: 'rolled back', within: newest });
      await app.screenshot('rolled back in the history');
      await app.click({ role: 'button', name: 'Close' });

      // A COMMIT that commits reads as before.
      await typeAndRun(app, 'BEGIN');
      await typeAndRun(app, `INSERT INTO ${table} VALUES (2)`);
      await typeAndRun(app, 'COMMIT');
      await app.waitForText('No results returned');
      assert.deepEqual(await app.sql(`SELECT count(*) FROM ${table}`), [['1']], 'stored');
    },
  },
  {
    name: 'what the server says during a run shows over its results and in the log at its level',
    async run(app) {
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      const messages = { role: 'region', name: 'Server messages' };
      // In the page: each message the results area shows, as drawn.
      const shown = () =>
        app.eval(() =>
          [...document.querySelectorAll('[aria-label="Server messages"] li')].map((item) =>
            item.innerText.replace(/\s+/g, ' ').trim(),
          ),
        );

      await pasteStatement(
        app,
        "DO $$ BEGIN\n  RAISE NOTICE 'counted % rows', 3;\n" +
          "  RAISE WARNING 'slow path taken' USING HINT = 'add an index';\nEND $$",
      );
      await app.keys('Control', 'Enter');
      await app.waitFor(messages);
      assert.deepEqual(await shown(), [
        'NOTICE counted 3 rows',
        'WARNING slow path taken HINT: add an index',
      ]);
      await app.waitForText('No results returned');
      await app.screenshot('notices of a DO block');

      await typeAndRun(app, 'COMMIT');
      await app.waitUntil(
        async () =>
          JSON.stringify(await shown()) ===
          JSON.stringify(['WARNING there is no transaction in progress']),
        'the warning of the COMMIT, and only it',
      );

      await showLogOf(app, 'there is no transaction in progress');
      await app.waitFor({
        text: 'WARNING: there is no transaction in progress',
        within: { css: '[data-level="warning"]' },
      });
      await showLogOf(app, 'counted 3 rows');
      await app.waitFor({
        text: 'NOTICE: counted 3 rows',
        within: { css: '[data-level="info"]' },
      });

      await typeAndRun(app, 'SELECT 1 AS quiet');
      await app.waitFor({ text: '1 rows', exact: false });
      assert.equal(
        await app.exists(messages),
        false,
        'a run the server said nothing about shows none',
      );
      assert.deepEqual(app.pageErrors(), [], 'the page logs no error');
    },
  },
  {
    name: 'an edit made just before leaving its tab stays with it and is asked about on closing',
    async run(app) {
      const server = await connectServer(app);
      // The library loads as soon as a server is connected; here the first tab opens after that.
      await app.waitUntil(() => app.eval(() => Boolean(window.monaco)), 'the editor library');
      const preloadedMs = await newQuery(app, server, 'Query 1');
      console.log(`    editor ready: first tab after the library loaded ${preloadedMs} ms`);
      await newQuery(app, server, 'Query 2');
      await app.click({ text: 'Query 1', within: tabStrip });
      await typeStatement(app, 'SELECT 7');
      await app.click({ text: 'Query 2', within: tabStrip });
      await app.click({ text: 'Query 1', within: tabStrip });
      await app.waitUntil(async () => (await app.eval(editorText)) === 'SELECT 7', 'the kept edit');

      await typeStatement(app, 'SELECT 8');
      // The close button shows while the pointer is over its tab.
      const tab = { role: 'tab', name: 'Query 1', exact: false };
      await app.hover(tab);
      await app.click({ label: 'Close tab', within: tab });
      assert.match(await app.dismissDialog(), /unsaved/i);
      await app.waitFor({ text: 'Query 1', within: tabStrip });
    },
  },
  {
    name: 'after a server restart one run fails with its reason, the log says lost and back, and the next runs without Connect',
    async run(app) {
      const { own, name } = await connectOwnServer(app, 'Restarted');
      try {
        await own.stop();
        await own.start();
        const started = Date.now();
        await runAndWait(app);
        const firstMs = Date.now() - started;
        await app.waitFor({
          text: 'Query failed: connection closed',
          exact: false,
          within: { role: 'alert' },
        });
        assert.deepEqual(await serverStatuses(app), [[name, 'connected']], 'the session is back');

        await typeStatement(app, 'SELECT 6 * 8 AS answer');
        await runAndWait(app);
        await app.waitFor({ text: '48', within: { css: 'table' } });
        await showLogOf(app, name);
        await app.waitForText(`Connection to ${name} lost: Query failed: connection closed`);
        await app.waitForText(`Connection to ${name} restored`);
        await app.screenshot('after the restart');
        console.log(
          `    first run after the restart answered in ${firstMs} ms (click to error bar)`,
        );
      } finally {
        await own.remove();
      }
    },
  },
  {
    name: 'a server that stays down shows not connected with the reason, another stays connected, and a run brings it back',
    async run(app) {
      const { own, name } = await connectOwnServer(app, 'Stopped');
      try {
        // A second server, whose session nothing here may touch; it keeps the main area shown.
        const other = app.unique('Other');
        await connectThroughDialog(app, other);
        await app.click({ text: 'Query 1', within: tabStrip });
        await own.stop();
        await runAndWait(app);
        await app.waitFor({
          text: 'Query failed: connection closed',
          exact: false,
          within: { role: 'alert' },
        });
        const statuses = () => serverStatuses(app).then((s) => JSON.stringify(s));
        await app.waitUntil(
          async () =>
            (await statuses()) ===
            JSON.stringify([
              [name, 'error'],
              [other, 'connected'],
            ]),
          'the stopped server shown not connected, the other still connected',
        );
        const refused = 'Connection failed: error connecting to server';
        await app.hover({ css: '[data-status="error"]' });
        await app.waitForText(`error: ${refused}`);

        // A run while it is down fails at once with its reason.
        const started = Date.now();
        await runAndWait(app);
        await app.waitFor({ text: refused, exact: false, within: { role: 'alert' } });
        const downMs = Date.now() - started;
        assert.ok(downMs < 5000, `a run while the server is down fails at once (${downMs} ms)`);

        await app.rightClick({ text: name, within: { role: 'tree' } });
        await app.waitFor({ role: 'menuitem', name: 'Connect' });
        await app.keys('Escape');
        await showLogOf(app, name);
        await app.waitForText(`Connection to ${name} lost: Query failed: connection closed`);
        await app.waitForText(`Reconnecting to ${name} failed: ${refused}`);
        await app.screenshot('server down');

        await own.start();
        await typeStatement(app, 'SELECT 6 * 8 AS answer');
        await runAndWait(app);
        await app.waitFor({ text: '48', within: { css: 'table' } });
        await app.waitForText(`Connection to ${name} restored`);
        assert.equal(
          await statuses(),
          JSON.stringify([
            [name, 'connected'],
            [other, 'connected'],
          ]),
          'back without Connect',
        );
        await app.screenshot('server back');
      } finally {
        await own.remove();
      }
    },
  },
  {
    name: 'closing a tab whose statement runs asks, cancels it on the server, and the one queued in another tab runs',
    async run(app) {
      const { server, marker } = await leaveRunning(app, 'closed_tab');
      await newQuery(app, server, 'Query 2');
      await typeStatement(app, "SELECT 'ran after the close' AS next");
      await app.click({ role: 'button', name: 'Run' });
      await app.waitFor({ role: 'button', name: 'Cancel' });

      const first = { role: 'tab', name: 'Query 1', exact: false };
      await app.hover(first);
      await app.click({ label: 'Close tab', within: first });
      assert.match(await app.acceptDialog(), /statement is running.*cancels it on the server/i);
      await app.waitGone({ text: 'Query 1', within: tabStrip });
      await app.waitUntil(
        async () => (await statementsHolding(app, marker)) === 0,
        'the closed tab’s statement is gone from the server',
        { timeout: 5000 },
      );
      await app.waitFor(
        { text: 'ran after the close', within: { css: 'table' } },
        { timeout: 5000 },
      );
    },
  },
  {
    name: 'closing the window with a statement running ends it on the server before the program exits',
    async run(app) {
      const { marker } = await leaveRunning(app, 'closed_window');
      // Closes the window and waits for the program to exit, then starts it afresh.
      await app.restart();
      assert.equal(await statementsHolding(app, marker), 0, 'nothing left running on the server');
    },
  },
  {
    name: 'the only server lost for good is named with its reason and Connect where its tabs were, and Connect brings them back',
    async run(app) {
      const { own, name } = await connectOwnServer(app, 'Gone');
      try {
        await own.stop();
        await app.click({ role: 'button', name: 'Run' });
        const main = { role: 'main' };
        const refused = 'Connection failed: error connecting to server: Connection refused';
        await app.waitFor({ role: 'heading', name: `Connection to ${name} lost`, within: main });
        await app.waitFor({ text: refused, within: main });
        assert.equal(await app.exists({ role: 'button', name: 'Add Server', within: main }), false);
        await app.screenshot('lost for good');

        await own.start();
        await app.click({ role: 'button', name: 'Connect', within: main });
        const dialog = { role: 'dialog' };
        await app.waitFor({ text: 'Edit Server', within: dialog });
        await app.fill({ role: 'textbox', name: 'Password', within: dialog }, own.server.password);
        await app.click({ role: 'button', name: 'Connect', within: dialog });
        await app.waitGone(dialog, { timeout: 30_000 });
        await app.waitFor({ text: 'Query 1', within: tabStrip });
        await app.waitUntil(
          async () => (await app.eval(editorText)) === 'SELECT 6 * 7 AS answer',
          'the tab comes back with its text',
        );
        await runAndWait(app);
        await app.waitFor({ text: '42', within: { css: 'table' } });
        await app.screenshot('back after Connect');
      } finally {
        await own.remove();
      }
    },
  },
  {
    name: 'Cancel of a run waiting behind another answers at once, and the first still completes',
    async run(app) {
      const table = app.unique('queued_cancel');
      await app.sql(`CREATE TABLE ${table} (n int)`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await typeStatement(app, 'SELECT 7 AS seven FROM pg_sleep(8)');
      await app.click({ role: 'button', name: 'Run' });
      await app.waitFor({ role: 'button', name: 'Cancel' });
      await newQuery(app, server, 'Query 2');
      await typeStatement(app, `INSERT INTO ${table} VALUES (1)`);
      await app.click({ role: 'button', name: 'Run' });
      await app.click({ role: 'button', name: 'Cancel' });
      const cancelledAt = Date.now();
      await app.waitFor({ text: 'Query cancelled', within: { role: 'alert' } }, { timeout: 1500 });
      await app.waitFor({ role: 'button', name: 'Run' }, { timeout: 1500 });
      const cancelMs = Date.now() - cancelledAt;

      await app.click({ text: 'Query 1', within: tabStrip });
      await app.waitFor({ text: '7', within: { css: 'table' } }, { timeout: 15_000 });
      assert.deepEqual(await app.sql(`SELECT count(*) FROM ${table}`), [['0']], 'never sent');
      console.log(`    queued run cancelled in ${cancelMs} ms while the first one ran`);
    },
  },
  {
    name: 'at 800×600 the result grid’s last row and the tree’s rows take presses beside the scroll bars',
    async run(app) {
      await app.resize(800, 600);
      const schema = app.unique('query_edges');
      await app.sql(
        `CREATE SCHEMA ${schema};` +
          Array.from({ length: 30 }, (_, i) => `CREATE TABLE ${schema}.t${i} (id integer);`).join(
            '',
          ),
      );
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await typeStatement(
        app,
        "SELECT g AS n, repeat('wide ', 60) AS a, repeat('wide ', 60) AS b FROM generate_series(1, 60) g",
      );
      await app.keys('Control', 'Enter');
      await app.waitFor({ css: 'table[aria-rowcount="61"]' });
      for (const right of [false, true]) {
        const spots = await app.eval(lastRowSpots, right);
        assert.equal(spots.rowIndex, '61', 'the last row is drawn');
        assert.ok(
          spots.barHeight > 0 && spots.barWidth > 0,
          'both grid bars take room of their own',
        );
        for (const [where, spot] of Object.entries({ lower: spots.lower, end: spots.end })) {
          const reached = await app.pressAt(spot, 'tr[aria-rowindex="61"]');
          assert.ok(reached, `a press at the last row's ${where} (${spot.x},${spot.y}) reaches it`);
        }
      }

      await app.click({ text: server, within: { role: 'tree' } });
      await app.keys('ArrowRight');
      await app.click({ text: 'Schemas (', exact: false, within: { role: 'tree' } });
      await app.keys('ArrowRight');
      await app.click({ text: schema, within: { role: 'tree' } });
      await app.keys('ArrowRight');
      await app.click({ text: 'Tables (', exact: false, within: { role: 'tree' } });
      await app.keys('ArrowRight');
      await app.waitUntil(
        () =>
          app.eval(() =>
            [...document.querySelectorAll('[role="treeitem"]')].some(
              (row) => row.innerText.trim() === 't0',
            ),
          ),
        'the tables listed',
      );
      const end = await app.eval(lastTreeRowEnd);
      assert.ok(end.overflows, 'the tree is longer than its panel');
      assert.ok(
        await app.pressAt(end, '[role="treeitem"]'),
        `a press at the right-hand end of ${end.name} reaches it`,
      );
      await app.screenshot('grid and tree at 800×600');
    },
  },
  {
    name: 'typing goes to the editor right after New Query from the menu and after pressing a query tab',
    async run(app) {
      const server = await connectServer(app);
      const typeHere = async (text, where) => {
        await app.waitUntil(() => app.eval(editorFocused), `the editor focused ${where}`);
        await app.keys('Control', 'a');
        await app.type(text);
        await app.waitUntil(async () => (await app.eval(editorText)) === text, `${text} typed`);
      };
      await newQuery(app, server, 'Query 1');
      await typeHere('SELECT 11', 'after New Query');
      await newQuery(app, server, 'Query 2');
      await typeHere('SELECT 22', 'after a second New Query');

      const queryTab = (title) => ({ role: 'tab', name: title, exact: false });
      await app.click(queryTab('Query 1'));
      await app.waitUntil(
        async () => (await app.eval(editorText)) === 'SELECT 11',
        'the first document shown',
      );
      await typeHere('SELECT 111', 'after pressing the first tab');
      // Pressed from the tree, the focus moves there; pressing a tab brings it back to the editor.
      await app.click({ text: server, within: { role: 'tree' } });
      await app.click(queryTab('Query 2'));
      await typeHere('SELECT 222', 'after pressing the second tab');
      await app.click(queryTab('Query 1'));
      await app.waitUntil(
        async () => (await app.eval(editorText)) === 'SELECT 111',
        'the first document kept what was typed',
      );
    },
  },
  {
    name: 'Ctrl+Enter closes the completion list it was pressed over',
    async run(app) {
      const table = app.unique('zz_listed');
      await app.sql(`CREATE TABLE ${table} (n int); INSERT INTO ${table} VALUES (7);`);
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await app.waitForText('Schema cached', { timeout: 20_000 });
      await typeStatement(app, `SELECT n FROM ${table}`);
      const list = { css: '.suggest-widget' };
      await app.waitFor({ text: table, exact: false, within: list });
      await app.keys('Control', 'Enter');
      await app.waitFor({ text: '7', within: { css: 'table' } });
      await app.waitGone(list);
    },
  },
  {
    name: 'a 10 MB cell is drawn as its start and length, tabs answer at once, and a copy holds it all',
    async run(app) {
      const chars = 10 * 1024 * 1024;
      const server = await connectServer(app);
      await newQuery(app, server, 'Query 1');
      await newQuery(app, server, 'Query 2');
      await app.click({ role: 'tab', name: 'Query 1', exact: false });
      await pasteStatement(app, `SELECT repeat('x', ${chars}) || 'y' AS big, 1 AS marker`);
      const mark = { css: '[data-mark]' };
      await runAndWait(app);
      await app.waitFor(mark);
      // The whole length, in the page's digit grouping.
      const said = await app.eval(() => document.querySelector('[data-mark]').dataset.mark);
      assert.match(said, /^10\D?485\D?761 chars$/);
      const shown = await app.eval(
        () => document.querySelector('tr[aria-rowindex="2"] td[aria-colindex="1"]').textContent,
      );
      assert.ok(/^x+$/.test(shown) && shown.length < 2000, 'the cell holds only the start');

      // Run again and press another tab while the result is replaced: the tab answers at once.
      await app.keys('Control', 'Enter');
      const pressed = Date.now();
      await app.click({ role: 'tab', name: 'Query 2', exact: false });
      await app.waitUntil(
        () =>
          app.eval(() =>
            [...document.querySelectorAll('[role="tab"][aria-selected="true"]')].some((tab) =>
              tab.textContent.includes('Query 2'),
            ),
          ),
        'Query 2 selected',
        { timeout: 2000 },
      );
      const tabMs = Date.now() - pressed;
      await app.click({ role: 'tab', name: 'Query 1', exact: false });
      await app.waitFor({ role: 'button', name: 'Run' });
      await app.waitFor(mark, { timeout: 2000 });

      // A copy of the cell gives the value as the server sent it.
      await app.eval(() => {
        const range = document.createRange();
        range.selectNodeContents(document.querySelector('[data-cut-cell]'));
        window.getSelection().removeAllRanges();
        window.getSelection().addRange(range);
      });
      await app.keys('Control', 'c');
      const copied = await app.eval(() =>
        navigator.clipboard.readText().then((text) => [text.length, /^x*y$/.test(text)]),
      );
      assert.deepEqual(copied, [chars + 1, true], 'the clipboard holds the whole value');
      console.log(`    tab pressed during the second run selected after ${tabMs} ms`);
    },
  },
];
