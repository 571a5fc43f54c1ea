// The program itself: it starts empty, its bridge reaches the real back end, its page comes from the
// files built into it, and the page's local storage survives a restart.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, connectThroughDialog, requireEnv } from './harness.mjs';

const DIST = join(ROOT, 'app/dist');

// In the page: the files it loaded and what it asked the network for.
function pageResources() {
  const urls = [...document.querySelectorAll('script[src], link[href], img[src], iframe[src]')].map(
    (el) => el.src || el.href,
  );
  return {
    href: location.href,
    origin: location.origin,
    protocol: location.protocol,
    urls,
    // The custom scheme makes no resource entries; anything fetched over http(s) does.
    network: performance.getEntriesByType('resource').map((entry) => entry.name),
  };
}

// In the page: the SHA-256 of what the program serves at each path.
async function servedDigests(paths) {
  const hex = (buffer) =>
    [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const result = {};
  for (const path of paths) {
    const answer = await fetch(path);
    result[path] = hex(await crypto.subtle.digest('SHA-256', await answer.arrayBuffer()));
  }
  return result;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/**
 * Waits for one of the copies started with app.launch() to end, which must be a clean exit. Resolves
 * with that copy's exit and the copies that still run.
 */
async function oneEnds(copies, what) {
  let timer;
  const ended = await Promise.race([
    ...copies.map((copy) => copy.ended.then((exit) => ({ copy, exit }))),
    new Promise((done) => (timer = setTimeout(() => done(null), 15_000))),
  ]).finally(() => clearTimeout(timer));
  const output = (ended ? [ended.copy] : copies).flatMap((copy) => copy.output).join('\n');
  assert.ok(ended, `${what} must hand over and end, yet it still runs:\n${output}`);
  assert.deepEqual(
    { code: ended.exit.code, signal: ended.exit.signal },
    { code: 0, signal: null },
    `${what} ends cleanly:\n${output}`,
  );
  return { exit: ended.exit, running: copies.filter((copy) => copy !== ended.copy) };
}

/** Opens a new query on the connected server `name` and runs `statement` in it. */
async function runInNewQuery(app, name, statement) {
  await app.rightClick({ text: name, within: { role: 'tree' } });
  await app.click({ role: 'menuitem', name: 'New Query' });
  await app.click({ css: '.monaco-editor .view-lines' });
  await app.keys('Control', 'a');
  await app.type(statement);
  await app.click({ role: 'button', name: 'Run' });
  await app.waitUntil(
    () => app.eval((sql) => !!localStorage.getItem('sondrel-queries')?.includes(sql), statement),
    `the history holds ${statement}`,
  );
}

export const tests = [
  {
    name: 'starts with the empty state and an Add Server button',
    async run(app) {
      await app.waitFor({ role: 'heading', name: 'Sondrel' });
      await app.waitFor({ role: 'button', name: 'Add Server', within: { role: 'main' } });
      assert.equal(await app.browser.getTitle(), 'Sondrel');
      const scheme = await app.eval(() =>
        document.documentElement.getAttribute('data-mantine-color-scheme'),
      );
      assert.equal(scheme, 'dark');
      assert.equal(
        await app.exists({ text: 'Activity Log', exact: false }),
        false,
        'no log before a connection',
      );
      const { width, height } = await app.browser.getWindowSize();
      assert.deepEqual(
        { width, height },
        { width: 1200, height: 800 },
        'the window opens at 1200 × 800',
      );
      assert.deepEqual(app.pageErrors(), [], 'the page logs no error while it starts');
    },
  },
  {
    name: 'the bridge answers a connection test from the back end',
    async run(app) {
      const { host, port, user, password, database } = app.server;
      const request = { host, port, username: user, password, database, sslMode: 'prefer' };
      const answer = await app.invoke('db_test_connection', { request });
      assert.ok('ok' in answer, `the call was rejected: ${answer.err}`);
      assert.equal(answer.ok.success, true, `test connection failed: ${answer.ok.error}`);
      assert.equal(typeof answer.ok.latencyMs, 'number');
    },
  },
  {
    name: 'rejected calls reach the page as plain text',
    async run(app) {
      const cases = [
        ['db_no_such_command', {}, 'Command db_no_such_command not found'],
        [
          'get_credential',
          { serviceKey: 5 },
          'invalid args `serviceKey` for command `get_credential`: invalid type: integer `5`, expected a string',
        ],
        [
          'plugin:opener|open_url',
          { url: 'https://example.com/' },
          'Command plugin:opener|open_url not allowed by ACL',
        ],
      ];
      for (const [command, args, text] of cases) {
        assert.deepEqual(await app.invoke(command, args), { err: text, type: 'string' }, command);
      }
    },
  },
  {
    name: 'a saved password that is not there reaches the page as the not-found object',
    async run(app) {
      requireEnv('SONDREL_KEYRING_BUS');
      const serviceKey = `database:postgres:${app.unique('nothing-stored')}`;
      assert.deepEqual(await app.invoke('get_credential', { serviceKey }), {
        err: { code: 'NOT_FOUND', message: `No password stored for ${serviceKey}` },
        type: 'object',
      });
    },
  },
  {
    name: 'the page and its files come from the program itself',
    async run(app) {
      const resources = await app.eval(pageResources);
      assert.equal(
        resources.protocol,
        'sondrel:',
        `the page is served by the program (${resources.href})`,
      );
      assert.ok(resources.urls.length >= 2, 'the page loads its script and style sheet');
      for (const url of resources.urls)
        assert.ok(url.startsWith(`${resources.origin}/`), `${url} is the program's own`);
      assert.deepEqual(resources.network, [], 'nothing is fetched from elsewhere');

      const index = await readFile(join(DIST, 'index.html'), 'utf8');
      const referenced = [...index.matchAll(/(?:src|href)="(\/[^"]+)"/g)].map((match) => match[1]);
      assert.ok(referenced.length >= 2, 'app/dist/index.html names its script and style sheet');
      const paths = ['/index.html', ...referenced];
      const served = await app.eval(servedDigests, [...paths, '/', '/no/such/route']);
      for (const path of paths) {
        const expected = sha256(await readFile(join(DIST, path)));
        assert.equal(served[path], expected, `${path} is served byte for byte as built`);
      }
      for (const path of ['/', '/no/such/route']) {
        assert.equal(
          served[path],
          served['/index.html'],
          `${path} is answered with the index page`,
        );
      }
    },
  },
  {
    name: 'a server added in the dialog is still listed after a restart, without its password',
    async run(app) {
      const name = app.unique('Kept server');
      const { password } = app.server;
      await connectThroughDialog(app, name);

      await app.restart();
      await app.waitFor({ text: name, within: { role: 'tree' } });
      const saved = await app.eval(() => localStorage.getItem('sondrel-connections'));
      assert.equal(JSON.parse(saved).state.servers[0]?.name, name);
      assert.ok(!saved.includes(password), 'the password is not saved');
    },
  },
  {
    name: 'a second start on the same profile brings the window forward and ends; another profile runs beside it',
    async run(app) {
      // Another profile's copy runs beside this one; a second start on its profile brings it forward.
      // Started back to back, either of the two may be the one that runs.
      const otherProfile = await app.newProfile();
      const {
        running: [other],
      } = await oneEnds(
        [app.launch(otherProfile), app.launch(otherProfile)],
        'a second start on the other profile',
      );
      await app.waitUntil(
        () => app.eval(() => !document.hasFocus()),
        "the other profile's window takes the focus",
      );

      const { exit } = await oneEnds([app.launch()], 'a second start on this profile');
      console.log(`    the second start ended after ${exit.ms} ms`);
      await app.waitUntil(
        () => app.eval(() => document.hasFocus()),
        'the running window comes to the front',
      );
      assert.equal(other.child.exitCode, null, "the other profile's copy still runs beside it");
    },
  },
  {
    name: 'servers and history added around a second start on the same profile are all there after a restart',
    async run(app) {
      const name = app.unique('Kept across a second start');
      await connectThroughDialog(app, name);
      await oneEnds([app.launch()], 'a second start on this profile');

      // Work goes on in the running window, and all of it is kept.
      const statement = `SELECT '${app.unique('kept')}' AS kept`;
      await runInNewQuery(app, name, statement);
      await new Promise((done) => setTimeout(done, 2000)); // local storage reaches the disk shortly after
      await app.restart();
      await app.waitFor({ text: name, within: { role: 'tree' } });
      const history = await app.eval(() => localStorage.getItem('sondrel-queries'));
      assert.ok(
        JSON.parse(history).state.history.some((entry) => entry.sql === statement),
        `the history keeps ${statement}`,
      );
    },
  },
];
