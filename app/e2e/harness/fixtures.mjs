// Fixtures: the test server that make test starts, SQL on it, names no other flow uses, and the
// common first step of connecting through the server dialog.
import { execFile } from 'node:child_process';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

/**
 * Adds a server in the server dialog and connects; resolves once `name` is in the tree. The test
 * server unless another (`ownServer().server`) is given.
 */
export async function connectThroughDialog(app, name, server = app.server) {
  const { host, port, user, password, database } = server;
  // The tree's add action: the main area's button is gone once a server is connected.
  await app.click({ label: 'Add Server' });
  // Typing starts once the dialog has taken the focus, or its focus trap could move it mid-word.
  await app.waitUntil(
    () => app.eval(() => !!document.activeElement?.closest('[role="dialog"]')),
    'the server dialog takes the focus',
  );
  const fields = [
    ['Connection Name', name],
    ['Host', host],
    ['Port', String(port)],
    ['Username', user],
    ['Password', password],
    ['Database', database],
  ];
  for (const [label, value] of fields) await app.fill({ role: 'textbox', name: label }, value);
  await app.click({ role: 'button', name: 'Connect' });
  await app.waitFor({ text: name, within: { role: 'tree' } }, { timeout: 20_000 });
  // The server is listed from the moment Connect is pressed; the dialog closes once it is connected.
  await app.waitGone({ role: 'dialog' }, { timeout: 30_000 });
}

export function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (make test exports it)`);
  return value;
}

/** Connection details of the test server that make test starts. */
export function testServer() {
  return {
    host: requireEnv('SONDREL_PG_HOST'),
    port: Number(requireEnv('SONDREL_PG_PORT')),
    user: requireEnv('SONDREL_PG_USER'),
    password: requireEnv('SONDREL_PG_PASSWORD'),
    database: requireEnv('SONDREL_PG_DATABASE'),
  };
}

/**
 * The password stored in the tests' keyring under a service key, or null when there is none
 * (secret-tool looks beside the program, on the same bus).
 */
export function keyringSecret(serviceKey) {
  const bus = requireEnv('SONDREL_KEYRING_BUS');
  return new Promise((done, fail) => {
    execFile(
      'secret-tool',
      ['lookup', 'service', serviceKey],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus }, timeout: 10_000 },
      (error, stdout, stderr) => {
        if (!error) return done(stdout);
        // Exit status 1 with nothing said: no such item.
        if (error.code === 1 && stderr.trim() === '') return done(null);
        fail(new Error(`secret-tool lookup failed: ${stderr.trim() || error.message}`));
      },
    );
  });
}

/**
 * Runs SQL on the test server, in its test database unless another is named; resolves with the
 * rows of the last statement as text arrays.
 */
export function runSql(text, database = testServer().database) {
  const server = testServer();
  const psql = process.env.SONDREL_PG_BIN ? join(process.env.SONDREL_PG_BIN, 'psql') : 'psql';
  // Unaligned, tuples only; fields, rows and NULL marked by control bytes no cell text holds.
  const args = [
    ...['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1'],
    ...['-F', '\x1f', '-R', '\x1e', '-P', 'null=\x1d'],
    ...['-h', server.host, '-p', String(server.port), '-U', server.user, '-d', database],
    ...['-c', text],
  ];
  return new Promise((done, fail) => {
    execFile(
      psql,
      args,
      { env: { ...process.env, PGPASSWORD: server.password } },
      (error, stdout, stderr) => {
        if (error)
          return fail(new Error(`SQL failed: ${stderr.trim() || error.message}\n  ${text}`));
        const rows = stdout === '' ? [] : stdout.replace(/\n$/, '').split('\x1e');
        done(rows.map((row) => row.split('\x1f').map((cell) => (cell === '\x1d' ? null : cell))));
      },
    );
  });
}

let uniqueCounter = 0;

/** A name no other flow of this run uses. */
export function uniqueName(baseName = 'e2e') {
  return `${baseName}_${process.pid}_${++uniqueCounter}`;
}

const run = promisify(execFile);

/**
 * A PostgreSQL of the flow's own (scripts/pg.sh, as root), for flows that stop and start their
 * server while other flows use the shared one. `stop()` is an administrator's fast shutdown, which
 * ends every session; `start()` starts it again on the same port; `remove()` ends it for good.
 */
export async function ownServer() {
  const script = resolve(fileURLToPath(new URL('../../../scripts/pg.sh', import.meta.url)));
  const dir = await mkdtemp(join(tmpdir(), 'sondrel-e2e-pg-'));
  const { stdout } = await run('bash', [script, 'start', dir], { timeout: 60_000 });
  const value = (key) => stdout.match(new RegExp(`${key}=(\\S+)`))?.[1];
  const pgCtl = (action) =>
    run(
      'runuser',
      ['-u', 'postgres', '--', join(value('SONDREL_PG_BIN'), 'pg_ctl')].concat([
        '-D',
        join(dir, 'data'),
        '-l',
        join(dir, 'server.log'),
        '-w',
        '-m',
        'fast',
        action,
      ]),
      { timeout: 60_000 },
    );
  return {
    server: {
      host: '127.0.0.1',
      port: Number(value('SONDREL_PG_PORT')),
      user: 'postgres',
      password: value('SONDREL_PG_PASSWORD'),
      database: 'postgres',
    },
    stop: () => pgCtl('stop'),
    start: () => pgCtl('start'),
    remove: () => run('bash', [script, 'stop', dir], { timeout: 60_000 }),
  };
}
