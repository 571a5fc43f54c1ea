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
];
