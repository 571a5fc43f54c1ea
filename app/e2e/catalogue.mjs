// Servers and their catalogue: the server dialog's test and connect, the sidebar tree with its
// menus, tabs opened from it, keyboard navigation, and saved servers across a restart.
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { connectThroughDialog, keyringSecret } from './harness.mjs';
import { runAndWait, serverStatuses, typeStatement } from './query.mjs';

const TREE = { role: 'tree' };
const DIALOG = { role: 'dialog' };
const inTree = (text) => ({ text, within: TREE });
// A connect waits for the back end's whole attempt, which is slow while the machine is busy.
const CONNECT_WAIT = { timeout: 30_000 };

/** The saved servers and connection states as the page's stores hold them. */
function savedServers(app) {
  return app.eval(() => JSON.parse(localStorage.getItem('sondrel-connections') ?? 'null'));
}

/**
 * Scrolls the tree until a row with exactly this text is drawn and centred: rows outside the
 * scrolled window are not drawn at all, and other flows add schemas to the shared test server.
 */
async function reveal(app, text) {
  await app.waitFor(TREE);
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    const state = await app.eval((wanted) => {
      const tree = document.querySelector('[role="tree"]');
      const row = [...tree.querySelectorAll('[role="treeitem"]')].find((item) =>
        [...item.querySelectorAll('p, span')].some((el) => el.textContent === wanted),
      );
      if (row) {
        row.scrollIntoView({ block: 'center' });
        return 'found';
      }
      // Not drawn: look further down, or start again from the top (it may still be loading).
      const atEnd = tree.scrollTop + tree.clientHeight >= tree.scrollHeight - 1;
      tree.scrollTop = atEnd ? 0 : tree.scrollTop + tree.clientHeight * 0.8;
      return atEnd ? 'again' : 'more';
    }, text);
    if (state === 'found') return app.find(inTree(text));
    await new Promise((done) => setTimeout(done, state === 'again' ? 200 : 60));
  }
  throw new Error(`no tree row ${JSON.stringify(text)}`);
}

/** The value of the dialog's field with this label. */
function fieldValue(app, label) {
  return app.eval(
    (wanted) =>
      [...document.querySelectorAll('[role="dialog"] input')].find(
        (input) => input.labels?.[0]?.textContent.trim() === wanted,
      )?.value,
    label,
  );
}

/** Types into a dialog field until it holds the text (the opening dialog moves the focus once). */
async function setField(app, label, text) {
  for (let attempt = 0; attempt < 3; attempt++) {
    await app.fill({ role: 'textbox', name: label, within: DIALOG }, text);
    if ((await fieldValue(app, label)) === text) return;
  }
  throw new Error(`the field ${label} does not take ${JSON.stringify(text)}`);
}

/** Opens the dialog from the main area and fills it for the test server. */
async function fillNewServer(app, name, password = app.server.password) {
  await app.click({ role: 'button', name: 'Add Server', within: { role: 'main' } });
  await app.waitFor({ text: 'Add PostgreSQL Server', within: DIALOG });
  await setField(app, 'Connection Name', name);
  await setField(app, 'Host', app.server.host);
  await setField(app, 'Port', String(app.server.port));
  await setField(app, 'Username', app.server.user);
  await setField(app, 'Password', password);
  await setField(app, 'Database', app.server.database);
  // A field typed into while the dialog was still opening may have lost its text afterwards.
  assert.equal(await fieldValue(app, 'Connection Name'), name);
}

/** Adds the test server through the dialog and connects it. */
async function connectNewServer(app, name) {
  await fillNewServer(app, name);
  await app.click({ role: 'button', name: 'Connect', within: DIALOG });
  await app.waitGone(DIALOG, CONNECT_WAIT);
  await app.waitUntil(
    async () => (await serverStatuses(app)).some(([n, s]) => n === name && s === 'connected'),
    `${name} shows as connected`,
  );
}

/** A loopback port nothing listens on: one the system just handed out and took back. */
function closedPort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.on('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

/** How many sessions the test server has on this database. */
async function sessionsOn(app, database) {
  const [[count]] = await app.sql(
    `SELECT count(*) FROM pg_stat_activity WHERE datname = '${database}'`,
  );
  return Number(count);
}

/** Every file under `dir` (recursively) whose bytes hold `text`. */
async function filesHolding(dir, text) {
  const needle = Buffer.from(text);
  const found = [];
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath ?? entry.path, entry.name);
    const bytes = await readFile(path).catch(() => Buffer.alloc(0));
    if (bytes.includes(needle)) found.push(path);
  }
  return found;
}

/** Clicks tree rows in turn, each once the previous one has opened. */
async function openPath(app, ...names) {
  for (const name of names) await (await reveal(app, name)).click();
}

export const tests = [
  {
    name: 'add a server with the defaults shown, test it, then connect it',
    async run(app) {
      await app.click({ role: 'button', name: 'Add Server', within: { role: 'main' } });
      await app.waitFor({ text: 'Add PostgreSQL Server', within: DIALOG });
      const shown = await app.eval(() =>
        Object.fromEntries(
          [...document.querySelectorAll('[role="dialog"] input')]
            .filter((input) => input.labels?.length)
            .map((input) => [input.labels[0].textContent.replace('*', '').trim(), input.value]),
        ),
      );
      assert.deepEqual(
        {
          host: shown.Host,
          port: shown.Port,
          user: shown.Username,
          db: shown.Database,
          ssl: shown['SSL Mode'],
        },
        { host: 'localhost', port: '5432', user: 'postgres', db: 'postgres', ssl: 'Prefer' },
      );
      await app.click({ role: 'button', name: 'Cancel', within: DIALOG });
      await app.waitGone(DIALOG, CONNECT_WAIT);

      await fillNewServer(app, 'Local e2e');
      await app.click({ role: 'button', name: 'Test Connection', within: DIALOG });
      await app.waitFor({ text: 'Connection successful (', exact: false, within: DIALOG });
      const result = await app.text({ text: 'Connection successful (', exact: false });
      assert.match(result, /^Connection successful \(\d+ms\)$/);
      assert.equal(
        (await savedServers(app))?.state.servers.length ?? 0,
        0,
        'a test adds no server',
      );

      await app.click({ role: 'button', name: 'Connect', within: DIALOG });
      await app.waitGone(DIALOG, CONNECT_WAIT);
      await app.waitUntil(
        async () => (await serverStatuses(app)).some(([, s]) => s === 'connected'),
        'the server shows as connected',
      );
      assert.deepEqual(await serverStatuses(app), [['Local e2e', 'connected']]);
      await app.waitFor({ text: 'Activity Log', exact: false });
    },
  },
  {
    name: 'a wrong password, then the right one, leaves exactly one server',
    async run(app) {
      await fillNewServer(app, 'Retry', 'wrong-password');
      await app.click({ role: 'button', name: 'Connect', within: DIALOG });
      await app.waitFor({ role: 'alert', within: DIALOG });
      await app.waitUntil(
        async () => JSON.stringify(await serverStatuses(app)) === '[["Retry","error"]]',
        'the one server shows its failed attempt',
      );
      await setField(app, 'Password', app.server.password);
      await app.click({ role: 'button', name: 'Connect', within: DIALOG });
      await app.waitGone(DIALOG, CONNECT_WAIT);
      await app.waitUntil(
        async () => (await serverStatuses(app))[0]?.[1] === 'connected',
        'the server shows as connected',
      );
      assert.deepEqual(await serverStatuses(app), [['Retry', 'connected']]);
      assert.equal((await savedServers(app)).state.servers.length, 1);
    },
  },
  {
    name: 'browse from a server down to the columns of a table',
    async run(app) {
      const schema = app.unique('browse');
      await app.sql(
        `CREATE SCHEMA ${schema}; CREATE TABLE ${schema}.orders (id integer PRIMARY KEY, note text);`,
      );
      await connectNewServer(app, 'Browse');
      await (await reveal(app, 'Browse')).click();
      await app.waitFor(inTree('Query Editor (0/10)'));
      const text = await app.text(TREE);
      assert.match(text, /Schemas \(\d+\)/);
      assert.match(text, /Users \(\d+\)|Users \(leer\)/);
      const schemas = text.match(/Schemas \(\d+\)/)[0];
      await openPath(app, schemas, schema);
      await app.waitFor(inTree('Tables (1)'));
      for (const label of ['Views (leer)', 'Functions (leer)', 'Indexes (1)']) {
        await app.waitFor(inTree(label));
      }
      await openPath(app, 'Tables (1)', 'orders');
      await app.waitFor(inTree('id: integer (PK)'));
      await app.waitFor(inTree('note: text'));

      // The rows are drawn as one flat list: each tells assistive technology where it stands.
      const rows = await app.eval(() =>
        Object.fromEntries(
          [...document.querySelectorAll('[role="treeitem"]')].map((row) => [
            row.innerText.trim().split('\n')[0],
            ['aria-level', 'aria-posinset', 'aria-setsize'].map((name) => row.getAttribute(name)),
          ]),
        ),
      );
      assert.deepEqual(rows['Browse'], ['1', '1', '1']);
      assert.deepEqual(rows['Tables (1)'], ['4', '1', '4']);
      assert.deepEqual(rows['orders'], ['5', '1', '1']);
      assert.deepEqual(rows['id: integer (PK)'], ['6', '1', '2']);
      assert.deepEqual(rows['note: text'], ['6', '2', '2']);
      assert.equal(await app.eval(() => document.querySelectorAll('[role="group"]').length), 0);
    },
  },
  {
    name: 'Generate SELECT and Generate INSERT put their statements on the clipboard',
    async run(app) {
      const schema = app.unique('generate');
      await app.sql(`CREATE SCHEMA ${schema}; CREATE TABLE ${schema}.orders (id integer);`);
      await connectNewServer(app, 'Generate');
      await (await reveal(app, 'Generate')).click();
      await app.waitFor(inTree('Query Editor (0/10)'));
      const schemas = (await app.text(TREE)).match(/Schemas \(\d+\)/)[0];
      await openPath(app, schemas, schema, 'Tables (1)');
      const cases = [
        ['Generate SELECT', `SELECT * FROM "${schema}"."orders" LIMIT 100;`],
        [
          'Generate INSERT',
          `INSERT INTO "${schema}"."orders" (column1, column2) VALUES (value1, value2);`,
        ],
      ];
      for (const [entry, statement] of cases) {
        await reveal(app, 'orders');
        await app.rightClick(inTree('orders'));
        await app.click({ role: 'menuitem', name: entry });
        await app.waitUntil(async () => (await app.clipboard()) === statement, `${entry} copied`);
      }

      // A clipboard that refuses the write: the reason shows in a notice and in the log.
      await app.eval(() => {
        Object.defineProperty(navigator, 'clipboard', {
          configurable: true,
          value: { writeText: () => Promise.reject(new DOMException('Write denied')) },
        });
      });
      await reveal(app, 'orders');
      await app.rightClick(inTree('orders'));
      await app.click({ role: 'menuitem', name: 'Generate SELECT' });
      await app.waitForText('Nothing copied');
      await app.waitForText('Failed to copy to clipboard: Write denied');
    },
  },
  {
    name: 'a fetch waiting behind a long statement shows a loading sign that stands out',
    async run(app) {
      await connectNewServer(app, 'Waiting');
      const serverId = (await savedServers(app)).state.servers[0].id;
      // The statement holds the server's one session, so the tree's fetch queues behind it.
      await app.eval((id) => {
        void window.__SONDREL__.invoke('db_execute_query', {
          sql: 'SELECT pg_sleep(4)',
          serverId: id,
        });
      }, serverId);
      await (await reveal(app, 'Waiting')).click();
      await app.waitFor({ css: '.mantine-Loader-root', within: TREE });
      const sign = await app.eval(async () => {
        // The selected row's background fades in over 0.1 s: measure once it has.
        await new Promise((done) => setTimeout(done, 200));
        const channels = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
        const loader = document.querySelector('[role="tree"] .mantine-Loader-root');
        // What shows through behind the ring: every background up to the first opaque one.
        const layers = [];
        for (let el = loader; el; el = el.parentElement) {
          const [r, g, b, a = 1] = channels(getComputedStyle(el).backgroundColor);
          if (a > 0) layers.unshift([r, g, b, a]);
          if (a === 1) break;
        }
        const behind = layers.reduce(
          (under, [r, g, b, a]) => [r, g, b].map((c, i) => c * a + under[i] * (1 - a)),
          [255, 255, 255],
        );
        const ring = channels(getComputedStyle(loader, '::after').borderTopColor).slice(0, 3);
        const luminance = (rgb) => {
          const [r, g, b] = rgb.map((c) => {
            const s = c / 255;
            return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const [light, dark] = [luminance(ring), luminance(behind)].sort((x, y) => y - x);
        const hex = (rgb) =>
          '#' + rgb.map((c) => Math.round(c).toString(16).padStart(2, '0')).join('');
        return { ring: hex(ring), behind: hex(behind), ratio: (light + 0.05) / (dark + 0.05) };
      });
      const shot = await app.screenshot('tree-loading');
      console.log(
        `    loading sign ${sign.ring} on ${sign.behind}: ${sign.ratio.toFixed(2)}:1 (${shot})`,
      );
      assert.ok(sign.ratio >= 3, `the loading sign has ${sign.ratio.toFixed(2)}:1, at least 3:1`);
      await app.waitFor(inTree('Query Editor (0/10)'), { timeout: 10_000 });
      await app.waitGone({ css: '.mantine-Loader-root', within: TREE });
    },
  },
  {
    name: 'Disconnect and Remove from the server menu',
    async run(app) {
      await connectNewServer(app, 'Menu');
      await (await reveal(app, 'Menu')).click();
      await app.waitFor(inTree('Query Editor (0/10)'));

      await app.rightClick(inTree('Menu'));
      await app.click({ role: 'menuitem', name: 'Disconnect' });
      await app.waitUntil(
        async () => (await serverStatuses(app))[0]?.[1] === 'disconnected',
        'the server shows as disconnected',
      );
      assert.equal(await app.exists(inTree('Query Editor (0/10)')), false);

      await app.rightClick(inTree('Menu'));
      await app.click({ role: 'menuitem', name: 'Remove Server' });
      await app.waitFor({ text: 'Remove "Menu"?' });
      await app.waitFor({ text: 'This will remove the server configuration.' });
      await app.click({ role: 'button', name: 'Remove' });
      await app.waitFor({ text: 'No servers configured' });
      assert.deepEqual((await savedServers(app)).state.servers, []);
    },
  },
  {
    name: 'an edit to a closed port fails, the server stays connected on its session, and Remove ends it',
    async run(app) {
      // A database of the flow's own: its sessions are this program's alone.
      const database = app.unique('edited');
      await app.sql(`CREATE DATABASE ${database}`);
      const name = app.unique('Edited');
      try {
        await connectThroughDialog(app, name, { ...app.server, database });
        assert.equal(await sessionsOn(app, database), 1);

        await app.rightClick(inTree(name));
        await app.click({ role: 'menuitem', name: 'Edit Server' });
        await app.waitFor({ text: 'Edit Server', within: DIALOG });
        await setField(app, 'Port', String(await closedPort()));
        await setField(app, 'Password', app.server.password);
        await app.click({ role: 'button', name: 'Connect', within: DIALOG });
        await app.waitFor(
          { text: 'Connection failed: error connecting to server', exact: false, within: DIALOG },
          CONNECT_WAIT,
        );
        await app.screenshot('edit to a closed port failed');
        await app.click({ role: 'button', name: 'Cancel', within: DIALOG });
        await app.waitGone(DIALOG);
        assert.deepEqual(await serverStatuses(app), [[name, 'connected']], 'still connected');
        assert.equal(await sessionsOn(app, database), 1, 'on the session it had');
        // The tabs and the log stay shown: the main area still belongs to a connected server.
        await app.waitFor({ text: 'Activity Log', exact: false });

        await app.rightClick(inTree(name));
        await app.click({ role: 'menuitem', name: 'Remove Server' });
        await app.waitFor({ text: 'This will disconnect and remove the server configuration.' });
        await app.click({ role: 'button', name: 'Remove' });
        await app.waitFor({ text: 'No servers configured' });
        await app.waitUntil(
          async () => (await sessionsOn(app, database)) === 0,
          'no session left on the server once the server is removed',
        );
      } finally {
        await app.sql(`DROP DATABASE IF EXISTS ${database} WITH (FORCE)`);
      }
    },
  },
  {
    name: 'Refresh on the server shows tables dropped and renamed in the editor, keeping what was open',
    async run(app) {
      const schema = app.unique('fresh').toLowerCase();
      await app.sql(
        `CREATE SCHEMA ${schema}; CREATE TABLE ${schema}.dropped (id integer); ` +
          `CREATE TABLE ${schema}.kept (id integer); CREATE TABLE ${schema}.old_name (id integer);`,
      );
      await connectNewServer(app, 'Fresh');
      await (await reveal(app, 'Fresh')).click();
      await app.waitFor(inTree('Query Editor (0/10)'));
      const schemas = (await app.text(TREE)).match(/Schemas \(\d+\)/)[0];
      await openPath(app, schemas, schema, 'Tables (3)', 'kept');
      await reveal(app, 'id: integer');

      await reveal(app, 'Fresh');
      await app.rightClick(inTree('Fresh'));
      await app.click({ role: 'menuitem', name: 'New Query' });
      await app.waitFor({ role: 'tab', name: 'Query 1', exact: false });
      for (const statement of [
        `DROP TABLE ${schema}.dropped`,
        `ALTER TABLE ${schema}.old_name RENAME TO new_name`,
        `ALTER TABLE ${schema}.kept ADD COLUMN note text`,
      ]) {
        await typeStatement(app, statement);
        await runAndWait(app);
      }
      await app.waitUntil(
        async () =>
          (await app.sql(`SELECT count(*) FROM pg_tables WHERE schemaname = '${schema}'`))[0][0] ===
          '2',
        'the statements have run',
      );
      assert.ok(await app.exists(inTree('old_name')), 'the tree still shows what it fetched');

      await reveal(app, 'Fresh');
      await app.rightClick(inTree('Fresh'));
      await app.click({ role: 'menuitem', name: 'Refresh' });
      await reveal(app, 'Tables (2)');
      await reveal(app, 'new_name');
      // The table that was open stays open, its columns fetched anew.
      await reveal(app, 'note: text');
      await reveal(app, 'id: integer');
      for (const gone of ['dropped', 'old_name']) {
        assert.equal(await app.exists(inTree(gone)), false, `${gone} is no longer listed`);
      }
      await app.screenshot('refreshed');
    },
  },
  {
    name: "another session's lock holds the tree back a few seconds only, the row says why, and Refresh lists the tables once it is gone",
    async run(app) {
      const schema = app.unique('locked').toLowerCase();
      await app.sql(
        `CREATE SCHEMA ${schema}; ` +
          `CREATE TABLE ${schema}.orders (id integer PRIMARY KEY, note text DEFAULT 'none');`,
      );
      await connectNewServer(app, 'Locked');
      await (await reveal(app, 'Locked')).click();
      await app.waitFor(inTree('Query Editor (0/10)'));
      const schemas = (await app.text(TREE)).match(/Schemas \(\d+\)/)[0];
      await openPath(app, schemas);
      await reveal(app, schema);

      // Another program's session holds the table for some seconds.
      const holder = app.sql(
        `BEGIN; LOCK TABLE ${schema}.orders IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(10); COMMIT;`,
      );
      await app.waitUntil(
        async () =>
          (
            await app.sql(
              `SELECT count(*) FROM pg_locks WHERE relation = '${schema}.orders'::regclass ` +
                `AND mode = 'AccessExclusiveLock' AND granted`,
            )
          )[0][0] === '1',
        'the other session holds the lock',
      );
      const started = Date.now();
      await (await reveal(app, schema)).click();
      const why = 'a lock held by another session kept this from reading';
      await app.waitFor({ label: why, exact: false, within: TREE }, { timeout: 15_000 });
      const waitedMs = Date.now() - started;
      console.log(`    the tree's read gave up after ${waitedMs} ms`);
      assert.ok(waitedMs < 9000, `the read ends at its bound (${waitedMs} ms)`);
      await app.screenshot('held back by a lock');

      await holder;
      await app.rightClick(inTree(schema));
      await app.click({ role: 'menuitem', name: 'Refresh' });
      await reveal(app, 'Tables (1)');
      assert.equal(await app.exists({ label: why, exact: false, within: TREE }), false);
      await openPath(app, 'Tables (1)', 'orders');
      await reveal(app, 'note: text');
    },
  },
  {
    name: 'two tables whose plain ids would collide open two tabs',
    async run(app) {
      const base = app.unique('clash');
      await app.sql(
        `CREATE SCHEMA "${base}:b"; CREATE TABLE "${base}:b".c (id integer);` +
          `CREATE SCHEMA "${base}"; CREATE TABLE "${base}"."b:c" (id integer);`,
      );
      await connectNewServer(app, 'Clash');
      await (await reveal(app, 'Clash')).click();
      await app.waitFor(inTree('Query Editor (0/10)'));
      const schemas = (await app.text(TREE)).match(/Schemas \(\d+\)/)[0];
      await openPath(app, schemas, base, 'Tables (1)');
      await reveal(app, 'b:c');
      await app.doubleClick(inTree('b:c'));
      // Close the first schema so that the second one's "Tables (1)" is the only one shown.
      await openPath(app, base, `${base}:b`, 'Tables (1)');
      await reveal(app, 'c');
      await app.doubleClick(inTree('c'));
      await app.waitUntil(
        async () => (await app.findAll({ role: 'tab' })).length === 2,
        'two tabs are open',
      );
      const titles = await app.eval(() =>
        [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.innerText.trim()),
      );
      assert.deepEqual(titles, ['b:c', 'c']);
    },
  },
  {
    name: 'arrows and Enter move through the tree and open a table',
    async run(app) {
      const schema = app.unique('keys');
      await app.sql(`CREATE SCHEMA ${schema}; CREATE TABLE ${schema}.only_one (id integer);`);
      await connectNewServer(app, 'Keys');
      await (await reveal(app, 'Keys')).click();
      await app.waitFor(inTree('Query Editor (0/10)'));
      const focused = () =>
        app.eval(() => document.querySelector('[data-focused]')?.innerText.trim().split('\n')[0]);
      // Each press moves the focus mark once; wait for it before the next.
      const down = async () => {
        const before = await focused();
        await app.keys('ArrowDown');
        // The marked row may be drawn only once the tree has scrolled to it.
        return app.waitUntil(async () => {
          const now = await focused();
          return now !== undefined && now !== before && now;
        }, `focus moves on from ${before}`);
      };
      // Right opens the marked row; wait until its children are there.
      const right = async () => {
        await app.keys('ArrowRight');
        await app.waitUntil(
          () =>
            app.eval(
              () =>
                document.querySelector('[data-focused]')?.getAttribute('aria-expanded') === 'true',
            ),
          'the marked row opens',
        );
      };
      // The server row holds the focus mark after the click.
      assert.equal(await down(), 'Query Editor (0/10)');
      assert.match(await down(), /^Schemas \(\d+\)$/);
      await right();
      // Down through the schemas to ours: every row is reachable, drawn or not.
      const passed = [];
      for (let row = await down(); row !== schema; row = await down()) {
        assert.ok(!passed.includes(row), `${schema} was not reached before ${row} came again`);
        passed.push(row);
      }
      await right();
      assert.equal(await down(), 'Tables (1)');
      await right();
      assert.equal(await down(), 'only_one');
      await app.keys('Enter');
      await app.waitFor({ role: 'tab', name: 'only_one', exact: false });
    },
  },
  {
    name: 'Shift+F10 opens a row’s menu: arrows and Enter run an entry, Escape gives the row the focus',
    async run(app) {
      await connectNewServer(app, 'Menu keys');
      // From the keyboard alone: Tab into the tree and mark the server's row.
      await app.tabUntil(() => document.activeElement?.getAttribute('role') === 'tree', 'the tree');
      await app.keys('ArrowDown');
      const marked = () =>
        app.eval(() => document.querySelector('[data-focused]')?.innerText.trim().split('\n')[0]);
      await app.waitUntil(async () => (await marked()) === 'Menu keys', 'the server row marked');

      // The focused menu entry, or the row (first line of its text) that holds the input focus.
      const focus = () =>
        app.eval(() => {
          const el = document.activeElement;
          if (el?.getAttribute('role') === 'menuitem') return `entry ${el.innerText.trim()}`;
          if (el?.closest('.monaco-editor')) return 'editor';
          const row = el?.closest('[role="treeitem"]');
          return row ? `row ${row.innerText.trim().split('\n')[0]}` : el?.tagName;
        });
      const focusReaches = (wanted) =>
        app.waitUntil(async () => (await focus()) === wanted, `the focus on ${wanted}`);

      await app.keys('Shift', 'F10');
      await app.waitFor({ role: 'menu' });
      await focusReaches('entry Disconnect');
      await app.screenshot('row-menu');
      await app.keys('ArrowDown');
      await focusReaches('entry New Query');
      await app.keys('Enter');
      await app.waitFor({ role: 'tab', name: 'Query 1', exact: false });
      await app.waitGone({ role: 'menu' });
      // The new query's editor has the focus: what is typed next is the statement.
      await focusReaches('editor');
      await app.keys('Control', 'a');
      await app.type('SELECT 1');
      await app.waitUntil(
        () => app.eval(() => window.monaco.editor.getEditors()[0].getValue() === 'SELECT 1'),
        'the typed statement in the editor',
      );

      await app.click({ text: 'Menu keys', within: { role: 'tree' } });
      await focusReaches('row Menu keys');

      await app.keys('Shift', 'F10');
      await focusReaches('entry Disconnect');
      await app.keys('ArrowUp');
      await focusReaches('entry Remove Server');
      await app.keys('Escape');
      await app.waitGone({ role: 'menu' });
      await focusReaches('row Menu keys');
      // Nothing else ran: the server is still there, connected, with its one query tab.
      assert.deepEqual(await serverStatuses(app), [['Menu keys', 'connected']]);
      assert.equal(await app.exists(DIALOG), false);
    },
  },
  {
    name: 'a saved password is kept in the keyring only, and connects after a restart',
    async run(app) {
      await fillNewServer(app, 'Saved');
      await app.click({ role: 'checkbox', name: 'Save password', within: DIALOG });
      await app.click({ role: 'button', name: 'Connect', within: DIALOG });
      await app.waitGone(DIALOG, CONNECT_WAIT);
      await app.waitUntil(
        async () => (await savedServers(app))?.state.servers[0]?.hasStoredCredential,
        'the server is marked as having a stored password',
      );
      assert.equal(await app.exists('Password not saved'), false, 'no notice of a failed store');
      const [server] = (await savedServers(app)).state.servers;
      const serviceKey = `database:postgres:${server.id}`;
      assert.equal(await keyringSecret(serviceKey), app.server.password, 'the keyring holds it');

      // Local storage reaches the disk shortly after a change.
      await new Promise((done) => setTimeout(done, 2000));
      await app.restart();
      await app.rightClick(inTree('Saved'));
      await app.click({ role: 'menuitem', name: 'Connect' });
      await app.waitFor({ text: 'Stored', within: DIALOG });
      assert.equal(await app.exists({ role: 'textbox', name: 'Password', within: DIALOG }), false);
      await app.click({ role: 'button', name: 'Connect', within: DIALOG });
      await app.waitGone(DIALOG, CONNECT_WAIT);
      await app.waitUntil(
        async () =>
          (await serverStatuses(app)).some(([n, s]) => n === 'Saved' && s === 'connected'),
        'Saved connects with the stored password',
      );
      for (const dir of Object.values(app.dirs)) {
        assert.deepEqual(await filesHolding(dir, app.server.password), [], `no file in ${dir}`);
      }

      await app.rightClick(inTree('Saved'));
      await app.click({ role: 'menuitem', name: 'Remove Server' });
      await app.click({ role: 'button', name: 'Remove' });
      await app.waitGone(inTree('Saved'));
      await app.waitUntil(
        async () => (await keyringSecret(serviceKey)) === null,
        'removing the server removes its password from the keyring',
      );
    },
  },
  {
    name: 'a server added while schema caches fill local storage is listed after a restart',
    async run(app) {
      const filled = await app.eval(() => {
        const chunk = 'x'.repeat(256 * 1024);
        let count = 0;
        try {
          for (;;) {
            localStorage.setItem(`sql-autocomplete:schema:filler-${count}`, chunk);
            count++;
          }
        } catch {
          return count;
        }
      });
      assert.ok(filled > 0, 'local storage takes some cache records before it is full');
      await connectNewServer(app, 'Squeezed');
      // Local storage reaches the disk shortly after a change.
      await new Promise((done) => setTimeout(done, 2000));
      await app.restart();
      await app.waitFor(inTree('Squeezed'));
      assert.equal(await app.exists({ role: 'alert' }), false, 'no warning about unsaved changes');
    },
  },
  {
    name: 'after a restart the servers are listed and not connected',
    async run(app) {
      await connectNewServer(app, 'Kept');
      // Local storage reaches the disk shortly after a change.
      await new Promise((done) => setTimeout(done, 2000));
      await app.restart();
      await app.waitFor(inTree('Kept'));
      assert.deepEqual(await serverStatuses(app), [['Kept', 'disconnected']]);
      await app.waitFor({ role: 'button', name: 'Add Server', within: { role: 'main' } });
    },
  },
  {
    name: 'a button’s tooltip goes when the dialog it opened is shown',
    async run(app) {
      const add = { label: 'Add Server' };
      await app.hover(add);
      await app.waitFor({ role: 'tooltip', name: 'Add Server' });
      // Pressed where the pointer already is: it never leaves the button.
      await app.click(add);
      await app.waitFor(DIALOG);
      await app.waitGone({ role: 'tooltip' });
    },
  },
];
