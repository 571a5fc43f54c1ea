// Tabs opened from the catalogue tree: a table's rows page by page, closing and reordering tabs,
// the server row of two connected servers, and the role and index detail views.
import assert from 'node:assert/strict';
import { connectThroughDialog } from './harness.mjs';
import { pasteStatement, runAndWait } from './query.mjs';

const tree = { role: 'tree' };
const tab = (title) => ({ role: 'tab', name: title });

/** Scrolls the tree by half its height; resolves with whether it moved, once it has redrawn. */
function scrollTreeDown(app) {
  return app.eval(
    () =>
      new Promise((resolve) => {
        const view = document.querySelector('[role="tree"]');
        const before = view.scrollTop;
        view.scrollTop += view.clientHeight / 2;
        requestAnimationFrame(() =>
          requestAnimationFrame(() => resolve(view.scrollTop !== before)),
        );
      }),
  );
}

/** Connects the test server under `name`; resolves once the dialog has closed on success. */
async function connect(app, name) {
  await connectThroughDialog(app, name);
  // A connect hashes the password (SCRAM), which a busy machine makes slow.
  await app.waitGone({ role: 'dialog' }, { timeout: 30_000 });
}

/**
 * The tree draws only the rows in view (other flows' schemas make it long): scans it from the top
 * until a row with this text is drawn (its parent's fetch may still be under way), and returns
 * its locator.
 */
async function revealInTree(app, text, exact = true) {
  const locator = { text, exact, within: tree };
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    await scrollTreeToTop(app);
    do {
      if (await app.exists(locator)) return locator;
    } while (await scrollTreeDown(app));
  }
  return locator;
}

/**
 * Finds a tree row and acts on it. Rows are drawn anew when the tree scrolls or a fetch under
 * them ends, which can replace a row between finding and pressing it: then it is tried again.
 */
async function onTreeRow(app, text, act, { exact = true, done = async () => {} } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      await act(await revealInTree(app, text, exact));
      await done();
      return;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

const clickRow = (app, text, exact = true) =>
  onTreeRow(app, text, (row) => app.click(row), { exact });

const MENU_ENTRY_THAT_OPENS = {
  table: 'View Data',
  function: 'View Definition',
  user: 'View Details',
  index: 'View Definition',
};

// In the page: the value a detail view shows under `label`.
function valueUnder(label) {
  return [...document.querySelectorAll('*')].find((el) => el.textContent === label)
    ?.nextElementSibling?.textContent;
}

/**
 * Opens a tree node as a tab with a double click. On a busy machine a row can be drawn anew
 * between the two presses, which loses the double click; the last try takes the row's menu entry.
 */
export async function openTab(app, text, kind = 'table') {
  for (let attempt = 1; attempt <= 2; attempt++) {
    try {
      await app.doubleClick(await revealInTree(app, text));
      await app.waitFor(tab(text), { timeout: 5_000 });
      return;
    } catch {
      // tried again below
    }
  }
  await onTreeRow(app, text, (row) => app.rightClick(row));
  await app.click({ role: 'menuitem', name: MENU_ENTRY_THAT_OPENS[kind] });
  await app.waitFor(tab(text));
}

/** Opens a server's schema in the tree and then its category ("Tables", "Indexes"). */
export async function openCategory(app, serverName, schema, category) {
  await clickRow(app, serverName);
  await clickRow(app, 'Schemas (', false);
  await clickRow(app, schema);
  await clickRow(app, `${category} (`, false);
}

/** The tree draws only the rows in view: brings its first rows back after a walk down it. */
function scrollTreeToTop(app) {
  return app.eval(() => {
    document.querySelector('[role="tree"]').scrollTop = 0;
  });
}

/** The titles of the tabs the strip shows, in order. */
function tabTitles(app) {
  return app.eval(() =>
    [...document.querySelectorAll('[role="tab"]')].map((el) =>
      el.innerText.replace('●', '').trim(),
    ),
  );
}

/** The focused tab's title and whether it is the active one, or null when no tab has the focus. */
function focusedTab(app) {
  return app.eval(() => {
    const el = document.activeElement;
    if (el?.getAttribute('role') !== 'tab') return null;
    return {
      title: el.innerText.replace('●', '').trim(),
      active: el.getAttribute('aria-selected') === 'true',
    };
  });
}

/** Presses a key on the focused tab and waits until the focus and the activation reach `title`. */
async function keyToTab(app, key, title) {
  await app.keys(key);
  await app.waitUntil(async () => {
    const now = await focusedTab(app);
    return now?.title === title && now.active;
  }, `${key} focuses and activates ${title}`);
}

/** The active tab's place against the strip's visible part, in window coordinates. */
function activeTabPlace(app) {
  return app.eval(() => {
    const strip = document.querySelector('[role="tablist"]');
    const tab = strip?.querySelector('[role="tab"][aria-selected="true"]');
    if (!tab) return null;
    const view = strip.getBoundingClientRect();
    const rect = tab.getBoundingClientRect();
    return {
      title: tab.innerText.replace('●', '').trim(),
      inside: rect.left >= view.left - 0.5 && rect.right <= view.right + 0.5,
      tab: [Math.round(rect.left), Math.round(rect.right)],
      strip: [Math.round(view.left), Math.round(view.right)],
      overflows: strip.scrollWidth > strip.clientWidth,
    };
  });
}

/** Opens a new query document from the server's menu and waits for its tab. */
async function newQueryTab(app, server, title) {
  await onTreeRow(app, server, (row) => app.rightClick(row));
  await app.click({ role: 'menuitem', name: 'New Query' });
  await app.waitFor(tab(title));
}

// In the page: brings the strip's tab at `index` into view and gives the middle of its title, with
// the strip's room: its whole height and what its scroll bar takes of it.
function tabTitleMiddle(index) {
  const strip = document.querySelector('[role="tablist"]');
  const tab = strip.querySelectorAll('[role="tab"]')[index];
  tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const title = [...tab.querySelectorAll('span')].find((span) => span.innerText.trim() !== '');
  const r = title.getBoundingClientRect();
  return {
    title: title.innerText.trim(),
    x: Math.round(r.left + r.width / 2),
    y: Math.round(r.top + r.height / 2),
    barHeight: strip.offsetHeight - strip.clientHeight,
    overflows: strip.scrollWidth > strip.clientWidth,
  };
}

const queryTab = { text: 'Query 1', within: { role: 'tablist' } };

/** Opens the server's first query tab from its menu and waits for its editor. */
async function openQueryTab(app, server) {
  await newQueryTab(app, server, 'Query 1');
  await app.waitUntil(
    () => app.eval(() => window.monaco?.editor.getEditors().length === 1),
    'the editor',
  );
}

/** Types a statement over the editor's text, runs it and waits until the results show `shows`. */
async function runStatement(app, text, shows) {
  await app.click({ css: '.monaco-editor .view-lines' });
  await app.keys('Control', 'a');
  await app.type(text);
  await app.waitUntil(
    async () => (await app.eval(() => window.monaco.editor.getEditors()[0].getValue())) === text,
    `the editor holds ${text}`,
  );
  await runShowing(app, shows);
}

/** Runs the editor's text and waits until the results show `shows`. */
async function runShowing(app, shows) {
  await runAndWait(app);
  await app.waitForText(shows);
}

export const tests = [
  {
    name: 'a table opened from the tree pages through its rows',
    async run(app) {
      const schema = app.unique('tabs_paging');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}.items (id integer PRIMARY KEY, label text);
        INSERT INTO ${schema}.items
          SELECT g, CASE WHEN g = 2 THEN NULL ELSE 'item ' || g END FROM generate_series(1, 250) g;`);
      const server = app.unique('Paging');
      await connect(app, server);
      await openCategory(app, server, schema, 'Tables');
      await openTab(app, 'items');

      await app.waitFor({ role: 'heading', name: `${schema}.items` });
      await app.waitForText('250 rows');
      await app.waitForText('Page 1 of 3');
      await app.waitFor({ role: 'cell', name: '(NULL)' });
      await app.waitFor({ role: 'cell', name: 'item 1' });
      assert.equal(await (await app.find({ role: 'button', name: '←' })).isEnabled(), false);

      await app.click({ role: 'button', name: '→' });
      await app.waitForText('Page 2 of 3');
      await app.waitFor({ role: 'cell', name: 'item 101' });
      await app.click({ role: 'button', name: '⟫' });
      await app.waitForText('Page 3 of 3');
      await app.waitFor({ role: 'cell', name: 'item 201' });
      assert.equal(await (await app.find({ role: 'button', name: '→' })).isEnabled(), false);
    },
  },
  {
    name: 'a table view shows SQL NULL, a JSON null, a quoted JSON string and a negative zero apart',
    async run(app) {
      const schema = app.unique('tabs_cells');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}.docs (id integer PRIMARY KEY, j json, b jsonb, f float8);
        INSERT INTO ${schema}.docs VALUES
          (1, NULL, 'null', '-0'), (2, '"(NULL)"', '"123"', 0), (3, '{"n": 1}', '123', NULL);`);
      const server = app.unique('Cells');
      await connect(app, server);
      await openCategory(app, server, schema, 'Tables');
      await openTab(app, 'docs');
      await app.waitForText('3 rows');
      await app.waitFor({ role: 'cell', name: '-0' });
      const rows = await app.eval(() =>
        [2, 3, 4].map((index) =>
          [...document.querySelectorAll(`tr[aria-rowindex="${index}"] td[aria-colindex]`)].map(
            (cell) => cell.innerText.trim(),
          ),
        ),
      );
      assert.deepEqual(rows, [
        ['1', '(NULL)', 'null', '-0'],
        ['2', '"(NULL)"', '"123"', '0'],
        ['3', '{"n":1}', '123', '(NULL)'],
      ]);
      await app.screenshot('table view cells');
    },
  },
  {
    name: 'a table dropped under its open view: the next page shows the server’s reason',
    async run(app) {
      const schema = app.unique('tabs_dropped');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}.doomed (id integer);
        INSERT INTO ${schema}.doomed SELECT generate_series(1, 150);`);
      const server = app.unique('Dropped');
      await connect(app, server);
      await openCategory(app, server, schema, 'Tables');
      await openTab(app, 'doomed');
      await app.waitForText('Page 1 of 2');
      await app.sql(`DROP TABLE ${schema}.doomed`);
      await app.click({ role: 'button', name: '→' });
      await app.waitFor({ text: 'Failed to load data: ', exact: false });
      const shown = await app.text({ text: 'Failed to load data: ', exact: false });
      assert.match(shown, /doomed/, 'the reason names the table');
      assert.match(shown, /does not exist/);
    },
  },
  {
    name: 'editing the database of a connected server closes its table tab and keeps its query tab',
    async run(app) {
      // Two databases with a table of one name: the tab titled people shows 7 rows in the first.
      const first = app.unique('people_first');
      const second = app.unique('people_second');
      for (const [database, rows] of [
        [first, 7],
        [second, 250],
      ]) {
        await app.sql(`CREATE DATABASE ${database}`);
        await app.sql(
          `CREATE TABLE people AS SELECT g AS id FROM generate_series(1, ${rows}) g`,
          database,
        );
      }
      const server = app.unique('Moved');
      try {
        await connectThroughDialog(app, server, { ...app.server, database: first });
        await openCategory(app, server, 'public', 'Tables');
        await openTab(app, 'people');
        await app.waitFor({ role: 'heading', name: 'public.people' });
        await app.waitFor({ role: 'cell', name: '7' });
        await onTreeRow(app, server, (row) => app.rightClick(row));
        await app.click({ role: 'menuitem', name: 'New Query' });
        await app.waitFor(tab('Query 1'));

        await onTreeRow(app, server, (row) => app.rightClick(row));
        await app.click({ role: 'menuitem', name: 'Edit Server' });
        const dialog = { role: 'dialog' };
        await app.waitFor({ text: 'Edit Server', within: dialog });
        await app.fill({ role: 'textbox', name: 'Database', within: dialog }, second);
        await app.fill({ role: 'textbox', name: 'Password', within: dialog }, app.server.password);
        await app.click({ role: 'button', name: 'Connect', within: dialog });
        await app.waitGone(dialog, { timeout: 30_000 });

        await app.waitUntil(
          async () => JSON.stringify(await tabTitles(app)) === '["Query 1"]',
          'the table tab of the earlier database closed, the query tab kept',
        );
        assert.equal(await app.exists({ role: 'heading', name: 'public.people' }), false);
        await app.screenshot('after the database changed');
        // Opened again, the tab shows the table of the database the server now names.
        await openCategory(app, server, 'public', 'Tables');
        await openTab(app, 'people');
        await app.waitFor({ role: 'heading', name: 'public.people' });
        await app.waitForText('Page 1 of 3');
      } finally {
        for (const database of [first, second]) {
          await app.sql(`DROP DATABASE IF EXISTS ${database} WITH (FORCE)`);
        }
      }
    },
  },
  {
    name: 'a statement run before a switch to a table tab and back is cancelled from its tab',
    async run(app) {
      const schema = app.unique('tabs_cancel');
      await app.sql(`CREATE SCHEMA ${schema}; CREATE TABLE ${schema}.items (id integer);`);
      const server = app.unique('Cancel');
      await connect(app, server);
      // The table opens first: while the statement runs, every other call waits behind it.
      await openCategory(app, server, schema, 'Tables');
      await openTab(app, 'items');
      await app.waitFor({ role: 'heading', name: `${schema}.items` });
      await openQueryTab(app, server);
      await app.click({ css: '.monaco-editor .view-lines' });
      await app.keys('Control', 'a');
      await app.type('SELECT pg_sleep(20)');
      await app.click({ role: 'button', name: 'Run' });
      await app.waitFor({ role: 'button', name: 'Cancel' });

      // The table view asks for its rows again, which wait behind the statement.
      await app.click(tab('items'));
      await app.waitForText('Loading data...');
      await app.click(queryTab);
      await app.click({ role: 'button', name: 'Cancel' });
      await app.waitForText('Query cancelled', { timeout: 3000 });
      await app.waitFor({ role: 'button', name: 'Run' });
    },
  },
  {
    name: 'tabs reorder by dragging and close from their button',
    async run(app) {
      const schema = app.unique('tabs_strip');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}.first (id integer);
        CREATE TABLE ${schema}.second (id integer);`);
      const server = app.unique('Strip');
      await connect(app, server);
      await openCategory(app, server, schema, 'Tables');
      await openTab(app, 'first');
      await app.waitFor({ role: 'heading', name: `${schema}.first` });
      await openTab(app, 'second');
      await app.waitFor({ role: 'heading', name: `${schema}.second` });
      assert.deepEqual(await tabTitles(app), ['first', 'second']);

      // Dragged to the right, a tab lands after the one it is dropped on.
      await app.drag(tab('first'), tab('second'));
      await app.waitUntil(
        async () => (await tabTitles(app)).join() === 'second,first',
        'the dragged tab moves behind the other',
      );

      await app.hover(tab('second'));
      await app.click({ label: 'Close tab', within: tab('second') });
      await app.waitUntil(
        async () => (await tabTitles(app)).join() === 'first',
        'the closed tab leaves the strip',
      );
      await app.waitFor({ role: 'heading', name: `${schema}.first` });
    },
  },
  {
    name: 'with two connected servers the server row switches between their tabs',
    async run(app) {
      const schema = app.unique('tabs_servers');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}.orders (id integer);
        CREATE TABLE ${schema}.clients (id integer);`);
      const alpha = app.unique('Alpha');
      const beta = app.unique('Beta');
      await connect(app, alpha);
      await openCategory(app, alpha, schema, 'Tables');
      await openTab(app, 'orders');
      await openTab(app, 'clients');
      await app.waitFor({ role: 'heading', name: `${schema}.clients` });
      // Folding the first server leaves one copy of the schema in the tree.
      await clickRow(app, alpha);

      await connect(app, beta);
      await openCategory(app, beta, schema, 'Tables');
      await openTab(app, 'orders');

      const row = { role: 'toolbar', name: 'Servers' };
      await app.waitFor({ role: 'button', name: `${alpha} (2)`, within: row });
      await app.waitFor({ role: 'button', name: `${beta} (1)`, within: row });
      assert.deepEqual(await tabTitles(app), ['orders']);

      await app.click({ role: 'button', name: `${alpha} (2)`, within: row });
      await app.waitUntil(
        async () => (await tabTitles(app)).join() === 'orders,clients',
        'the first server’s tabs are shown',
      );
      await app.waitFor({ role: 'heading', name: `${schema}.orders` });
    },
  },
  {
    name: 'a role and an index opened from the tree show their details',
    async run(app) {
      const schema = app.unique('tabs_details');
      const role = app.unique('reader');
      const group = app.unique('staff');
      await app.sql(`
        CREATE ROLE ${group} NOLOGIN;
        CREATE ROLE ${role} NOLOGIN IN ROLE ${group};
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}.events (tenant integer, created date, id integer);
        CREATE UNIQUE INDEX events_key ON ${schema}.events (tenant, created, id);
        CREATE INDEX events_expr ON ${schema}.events (tenant, (id + 1));`);
      const server = app.unique('Details');
      await connect(app, server);
      await clickRow(app, server);
      await clickRow(app, 'Users (', false);
      await openTab(app, role, 'user');

      await app.waitFor({ role: 'heading', name: role });
      const canLogin = { role: 'listitem', name: 'Can Login' };
      assert.equal(await app.exists({ role: 'img', name: 'no', within: canLogin }), true);
      await app.waitFor({ role: 'listitem', name: group });

      await clickRow(app, 'Schemas (', false);
      await clickRow(app, schema);
      await clickRow(app, 'Indexes (', false);
      await openTab(app, 'events_key', 'index');
      await app.waitFor({ role: 'heading', name: 'events_key' });
      await app.waitForText('Unique Index');
      const columns = await app.text({ role: 'list', name: 'Indexed Columns' });
      assert.deepEqual(columns.split('\n').filter(Boolean), [
        '1',
        'tenant',
        '2',
        'created',
        '3',
        'id',
      ]);
      assert.deepEqual(await tabTitles(app), [role, 'events_key']);

      // An expression is a key too, and counts.
      await openTab(app, 'events_expr', 'index');
      await app.waitFor({ role: 'heading', name: 'events_expr' });
      const keys = await app.text({ role: 'list', name: 'Indexed Columns' });
      assert.deepEqual(keys.split('\n').filter(Boolean), ['1', 'tenant', '2', '(id + 1)']);
      assert.equal(await app.eval(valueUnder, 'Column Count'), '2');
    },
  },
  {
    name: 'a function opened from the tree shows its definition and language, and copies it',
    async run(app) {
      const schema = app.unique('tabs_function');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE FUNCTION ${schema}.add_one(a integer) RETURNS integer LANGUAGE plpgsql
          AS $$ BEGIN RETURN a + 1; END $$;
        CREATE FUNCTION ${schema}.add_one(a text) RETURNS text LANGUAGE sql AS $$ SELECT a || '1' $$;
        CREATE AGGREGATE ${schema}.total(integer) (SFUNC = int4pl, STYPE = integer);`);
      const [[definition]] = await app.sql(
        `SELECT pg_get_functiondef('${schema}.add_one(integer)'::regprocedure)`,
      );
      const server = app.unique('Functions');
      await connect(app, server);
      await openCategory(app, server, schema, 'Functions');
      await openTab(app, 'add_one(a integer)', 'function');

      await app.waitFor({ role: 'heading', name: 'add_one' });
      await app.waitForText('RETURN a + 1');
      assert.equal(await app.eval(valueUnder, 'Language'), 'plpgsql');
      const copy = await app.find({ role: 'button', name: 'Copy' });
      assert.equal(await copy.isEnabled(), true, 'Copy is enabled once the definition is shown');
      await app.click({ role: 'button', name: 'Copy' });
      await app.waitFor({ role: 'button', name: 'Copied!' });
      // psql may add or drop a final line break; the definition itself must be whole.
      assert.equal(
        (await app.clipboard()).trimEnd(),
        definition.trimEnd(),
        'the clipboard holds the whole definition',
      );

      // An aggregate has no definition to print: its view finishes loading and says so.
      await openTab(app, 'total(integer)', 'function');
      await app.waitFor({ role: 'heading', name: 'total' });
      await app.waitForText('An aggregate function: the server prints no source code for it.');
      assert.equal(await app.eval(valueUnder, 'Language'), 'internal');
    },
  },
  {
    name: 'a table that fails to read leaves the editor’s transaction open, and COMMIT keeps its row',
    async run(app) {
      const schema = app.unique('tabs_transaction');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}.kept (id integer);
        CREATE TABLE ${schema}.doomed (id integer);`);
      const server = app.unique('Transaction');
      await connect(app, server);
      await openCategory(app, server, schema, 'Tables');
      await revealInTree(app, 'doomed');
      // Dropped after the tree listed it: opening it makes the table view's read fail.
      await app.sql(`DROP TABLE ${schema}.doomed`);

      await openQueryTab(app, server);
      await runStatement(app, 'BEGIN', 'No results returned');
      await runStatement(app, `INSERT INTO ${schema}.kept VALUES (1)`, '1 rows affected');
      await openTab(app, 'doomed');
      await app.waitFor({ text: 'Failed to load data: ', exact: false });
      assert.match(
        await app.text({ text: 'Failed to load data: ', exact: false }),
        /does not exist/,
      );

      await app.click(queryTab);
      await runStatement(app, `SELECT count(*) AS inside FROM ${schema}.kept`, 'inside');
      await app.waitFor({ role: 'cell', name: '1' });
      await runStatement(app, 'COMMIT', 'No results returned');
      await app.waitUntil(
        async () => (await app.sql(`SELECT count(*) FROM ${schema}.kept`))[0][0] === '1',
        'the committed row in the table',
      );
      assert.equal(
        await app.exists({ text: 'current transaction is aborted', exact: false }),
        false,
      );
    },
  },
  {
    name: "after SET client_encoding = 'LATIN1' in the editor, text is stored and shown as typed",
    async run(app) {
      const schema = app.unique('tabs_encoding');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}."wörter" (id integer PRIMARY KEY, word text);`);
      const server = app.unique('Encoding');
      await connect(app, server);
      await openQueryTab(app, server);
      await runStatement(app, "SET client_encoding = 'LATIN1'", 'No results returned');
      // Pasted: the driver's keys type no letter outside ASCII.
      await pasteStatement(app, `INSERT INTO ${schema}."wörter" VALUES (1, 'café €')`);
      await runShowing(app, '1 rows affected');
      assert.deepEqual(
        await app.sql(`SELECT word, length(word) FROM ${schema}."wörter"`),
        [['café €', '6']],
        'psql reads what was typed',
      );

      await openCategory(app, server, schema, 'Tables');
      await openTab(app, 'wörter');
      await app.waitFor({ role: 'heading', name: `${schema}.wörter` });
      await app.waitFor({ role: 'cell', name: 'café €' });

      await app.click(queryTab);
      await pasteStatement(app, `SELECT word, length(word) AS letters FROM ${schema}."wörter"`);
      await runShowing(app, 'letters');
      await app.waitFor({ role: 'cell', name: 'café €' });
      await app.waitFor({ role: 'cell', name: '6' });
    },
  },
  {
    name: "the function view finds its function after SET search_path = '' in the editor",
    async run(app) {
      const schema = app.unique('tabs_path');
      // A type of public: the argument list names it without its schema only while public is on the path.
      const color = app.unique('color');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TYPE public.${color} AS ENUM ('red');
        CREATE FUNCTION ${schema}.paint(c ${color}) RETURNS text LANGUAGE sql AS $$ SELECT c::text $$;`);
      const server = app.unique('Path');
      await connect(app, server);
      await openCategory(app, server, schema, 'Functions');
      await revealInTree(app, `paint(c ${color})`);

      await openQueryTab(app, server);
      await runStatement(app, "SET search_path = ''", 'No results returned');
      await openTab(app, `paint(c ${color})`, 'function');
      await app.waitFor({ role: 'heading', name: 'paint' });
      await app.waitForText('SELECT c::text');
      assert.equal(await app.exists({ text: 'not found', exact: false }), false);
      await app.sql(`DROP TYPE public.${color} CASCADE`);
    },
  },
  {
    name: 'the tab list from the keyboard: Tab reaches it, arrows, Home and End switch, Delete closes',
    async run(app) {
      const schema = app.unique('tabs_keys');
      await app.sql(`
        CREATE SCHEMA ${schema};
        CREATE TABLE ${schema}.alpha (id integer);
        CREATE TABLE ${schema}.beta (id integer);
        CREATE TABLE ${schema}.gamma (id integer);`);
      const server = app.unique('Keys');
      await connect(app, server);
      await openCategory(app, server, schema, 'Tables');
      for (const table of ['alpha', 'beta', 'gamma']) await openTab(app, table);
      await app.waitFor({ role: 'heading', name: `${schema}.gamma` });

      // One Tab stop for the whole list: the active tab.
      await app.tabUntil(() => document.activeElement?.getAttribute('role') === 'tab', 'a tab');
      assert.deepEqual(await focusedTab(app), { title: 'gamma', active: true });
      assert.deepEqual(
        await app.eval(() =>
          [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.tabIndex),
        ),
        [-1, -1, 0],
      );

      await keyToTab(app, 'ArrowLeft', 'beta');
      await app.waitFor({ role: 'heading', name: `${schema}.beta` });
      await keyToTab(app, 'Home', 'alpha');
      await keyToTab(app, 'ArrowLeft', 'gamma');
      await keyToTab(app, 'ArrowRight', 'alpha');
      await keyToTab(app, 'End', 'gamma');
      await keyToTab(app, 'ArrowLeft', 'beta');
      await app.waitFor({ role: 'heading', name: `${schema}.beta` });

      // Delete closes the focused tab; the tab that becomes active takes the focus.
      await app.keys('Delete');
      await app.waitUntil(
        async () => (await tabTitles(app)).join() === 'alpha,gamma',
        'the focused tab leaves the strip',
      );
      await app.waitUntil(
        async () => (await focusedTab(app))?.title === 'gamma',
        'the next tab has the focus',
      );
      await app.waitFor({ role: 'heading', name: `${schema}.gamma` });
      await keyToTab(app, 'ArrowLeft', 'alpha');
    },
  },
  {
    name: 'a full strip scrolls to the tab just opened or activated',
    async run(app) {
      await app.browser.setWindowRect(null, null, 1200, 800);
      const schema = app.unique('tabs_full');
      const tables = Array.from(
        { length: 11 },
        (_, i) => `t${String(i + 1).padStart(2, '0')}_with_a_rather_long_name`,
      );
      await app.sql(
        `CREATE SCHEMA ${schema};` +
          tables.map((table) => `CREATE TABLE ${schema}.${table} (id integer);`).join(''),
      );
      const server = app.unique('Full');
      await connect(app, server);
      await openCategory(app, server, schema, 'Tables');
      for (const table of tables) {
        await openTab(app, table);
        const place = await activeTabPlace(app);
        assert.equal(place?.title, table);
        assert.ok(place.inside, `${table} at ${place.tab} lies inside the strip's ${place.strip}`);
      }
      const last = await activeTabPlace(app);
      assert.ok(last.overflows, 'the tabs are wider than the strip');

      // The first tab, scrolled out at the left, is activated again from the tree (a double
      // click lost to a row drawn anew is given again).
      for (let attempt = 1; ; attempt++) {
        await app.doubleClick(await revealInTree(app, tables[0]));
        const activated = await app
          .waitUntil(
            async () => (await activeTabPlace(app))?.title === tables[0],
            `${tables[0]} active again`,
            { timeout: 5_000 },
          )
          .catch((error) => (attempt === 3 ? Promise.reject(error) : false));
        if (activated) break;
      }
      const first = await activeTabPlace(app);
      assert.equal(first.title, tables[0]);
      assert.ok(
        first.inside,
        `${tables[0]} at ${first.tab} lies inside the strip's ${first.strip}`,
      );
      await app.screenshot('full-strip');
    },
  },
  {
    name: 'every one of eight query tabs takes a click at the middle of its title, at 1200×800 and 800×600',
    async run(app) {
      await app.resize(1200, 800);
      const server = app.unique('Eight');
      await connect(app, server);
      const titles = Array.from({ length: 8 }, (_, i) => `Query ${i + 1}`);
      for (const title of titles) await newQueryTab(app, server, title);

      for (const [width, height] of [
        [1200, 800],
        [800, 600],
      ]) {
        const size = `${width}×${height}`;
        await app.resize(width, height);
        const place = await activeTabPlace(app);
        assert.ok(
          place.inside,
          `${size}: the active ${place.title} stays in view as the window resizes`,
        );
        // From the last tab to the first and back, so each press changes the active tab.
        for (const index of [...titles.keys()].reverse().concat([...titles.keys()])) {
          const spot = await app.eval(tabTitleMiddle, index);
          assert.equal(spot.title, titles[index]);
          assert.ok(spot.overflows, `${size}: eight tabs are wider than the strip`);
          assert.equal(spot.barHeight, 4, `${size}: the strip's scroll bar takes 4 px of its own`);
          const reached = await app.pressAt(spot, '[role="tab"]');
          assert.ok(
            reached,
            `${size}: the press on ${spot.title} at ${spot.x},${spot.y} reaches it`,
          );
          await app.waitUntil(
            () =>
              app.eval(
                (i) => document.querySelectorAll('[role="tab"]')[i].ariaSelected === 'true',
                index,
              ),
            `${size}: ${spot.title} active after the press`,
          );
        }
        await app.screenshot(`eight tabs ${size}`);
      }
    },
  },
];
