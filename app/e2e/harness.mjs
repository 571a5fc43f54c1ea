// Drives the real program window: build/sondrel started by WebKitGTK's own WebDriver server
// (WebKitWebDriver) under Xvfb, through webdriverio, against the throwaway PostgreSQL of `make test`.
//
// Writing a flow
//   A suite is a file app/e2e/<area>.mjs that exports `tests = [{ name, run(app) }]` and is listed
//   in SUITES in run.mjs. Each test gets a freshly started program with empty local storage, its own
//   HOME (so an empty Downloads folder) and XDG data and cache folders. `run(app)` throws to fail.
//
//   Locators (the `target` of the helpers below) find the first visible element that matches:
//     'Add Server'                        visible text: the element whose whole text is this
//     { text: 'Add', exact: false }       visible text that contains this
//     { role: 'button', name: 'Save' }    ARIA role (explicit or implicit) and accessible name
//     { label: 'Close tab' }              aria-label
//     { css: '.monaco-editor textarea' }  CSS selector
//   Any locator may add `within: <locator>` (search inside that element) and `index: n` (the n-th
//   match, from 0).
//
//   The `app` handle:
//     app.browser                     the webdriverio browser (W3C classic; no BiDi here)
//     app.server                      { host, port, user, password, database } of the test server
//     app.dirs                        this program's { home, data, cache, config } folders (downloads
//                                     land in join(app.dirs.home, 'Downloads'))
//     app.sql(text)                   runs SQL on the test server (psql); resolves with the rows as
//                                     arrays of texts (null for NULL)
//     app.unique(base)                a name no other flow of this run uses (for fixtures)
//     app.find(target)                waits for the element; resolves with a webdriverio element
//     app.findAll(target)             every visible match now (no wait)
//     app.exists(target)              whether it is there now (no wait)
//     app.waitFor(target) / app.waitGone(target)
//     app.waitForText(text) / app.waitForNoText(text)   anywhere in the page's visible text
//     app.waitUntil(fn, message)      polls an async node-side condition until it is truthy
//     app.click(target) / app.doubleClick(target) / app.hover(target)
//     app.rightClick(target)          presses the right button (the context menu opens) and
//                                     releases without a second, left click
//     app.drag(source, target)        drags from one element's centre to another's: with the mouse,
//                                     or, for a draggable element, as the HTML drag-and-drop events
//                                     (the driver never completes a native drop)
//     app.type(text)                  types into the focused element (upper case and shifted
//                                     symbols are sent with Shift held, which this driver needs)
//     app.fill(target, text)          clicks the field, selects what it holds and types over it;
//                                     fails if a form field then holds anything else
//     app.keys(...names)              one chord: app.keys('Control', 'Enter'); app.keys('Escape')
//     app.text(target)                the element's visible text
//     app.pageText()                  the whole page's visible text
//     app.clipboard()                 the text on the clipboard (what the page copied)
//     app.acceptDialog() / app.dismissDialog()   answers the browser's own confirm (or alert)
//                                     dialog once it is open; resolves with its text
//     app.eval(fn, ...args)           runs fn in the page (may return a promise)
//     app.invoke(command, args)       calls the host bridge from the page: { ok } or { err, type }
//     app.screenshot(name)            saves build/e2e-artifacts/<test>/<name>.png; resolves with the path
//     app.restart()                   ends the program and starts it again on the same data folders
//     app.output()                    what the program has written to stdout and stderr so far (with
//                                     --automation the page's console goes there too)
//     app.pageErrors()                the page's console errors and uncaught exceptions so far
//   Waits poll every 50 ms and fail after 15 s (pass { timeout } as the last argument to change it)
//   with a message that names what was missing and shows the start of the page's text.
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

export const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const PROGRAM = process.env.SONDREL_PROGRAM ?? join(ROOT, 'build/sondrel');
export const ARTIFACTS = join(ROOT, 'build/e2e-artifacts');
const WEBDRIVER = process.env.SONDREL_WEBDRIVER ?? 'WebKitWebDriver';

// Generous, because the machine that runs the flows may be busy; a passing wait returns at once.
export const WAIT_MS = 15_000;
const START_MS = 30_000;
const POLL_MS = 50;
// A refused address would hang until this; the program's own pages load in well under a second.
const PAGE_LOAD_MS = 5_000;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Adds the test server in the server dialog and connects; resolves once `name` is in the tree. */
export async function connectThroughDialog(app, name) {
  const { host, port, user, password, database } = app.server;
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

/** Runs SQL on the test server; resolves with the rows of the last statement as text arrays. */
export function runSql(text) {
  const server = testServer();
  const psql = process.env.SONDREL_PG_BIN ? join(process.env.SONDREL_PG_BIN, 'psql') : 'psql';
  // Unaligned, tuples only; fields, rows and NULL marked by control bytes no cell text holds.
  const args = [
    ...['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1'],
    ...['-F', '\x1f', '-R', '\x1e', '-P', 'null=\x1d'],
    ...['-h', server.host, '-p', String(server.port), '-U', server.user, '-d', server.database],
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

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

/** Collects a child's output lines (bounded, so a chatty program cannot exhaust memory). */
function collect(stream, lines) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    const parts = (rest + chunk).split('\n');
    rest = parts.pop();
    lines.push(...parts);
    if (lines.length > 5000) lines.splice(0, lines.length - 5000);
  });
}

function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      done();
    }, ms);
    child.once('exit', () => {
      clearTimeout(timer);
      done();
    });
  });
}

/** The process ids below `pid` (the program the driver started and WebKit's helper processes). */
async function descendants(pid) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      // The name in parentheses may hold blanks; the parent id is the second field after it.
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  for (let frontier = [pid]; frontier.length;) {
    const next = [...parents]
      .filter(([, parent]) => frontier.includes(parent))
      .map(([child]) => child);
    found.push(...next);
    frontier = next;
  }
  return found;
}

/** Waits until the processes are gone; kills what is left after `ms`. */
async function reap(pids, ms) {
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  const deadline = Date.now() + ms;
  while (pids.some(alive) && Date.now() < deadline) await sleep(POLL_MS);
  for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
}

/** One X server for a worker; the windows of one worker's flows never overlap in time. */
export async function startDisplay() {
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'],
    {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    },
  );
  const errors = [];
  collect(xvfb.stderr, errors);
  const display = await new Promise((done, fail) => {
    let text = '';
    const timer = setTimeout(
      () => fail(new Error(`Xvfb did not start: ${errors.join('\n')}`)),
      10_000,
    );
    xvfb.on('error', (error) => fail(new Error(`cannot start Xvfb: ${error.message}`)));
    xvfb.on('exit', () => fail(new Error(`Xvfb exited: ${errors.join('\n')}`)));
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        done(`:${text.trim()}`);
      }
    });
  });
  return {
    display,
    async stop() {
      xvfb.kill('SIGTERM');
      await waitForExit(xvfb, 3000);
    },
  };
}

/** WebKitWebDriver on a free loopback port; the program it starts inherits this environment. */
async function startWebDriver(display, dirs) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    NO_AT_BRIDGE: '1',
    // The program finds the keyring on its session bus, as on a desktop: the tests' own keyring.
    ...(process.env.SONDREL_KEYRING_BUS && {
      DBUS_SESSION_BUS_ADDRESS: process.env.SONDREL_KEYRING_BUS,
    }),
    // The driver obeys proxy settings; its own loopback traffic must not go through one.
    no_proxy: ['127.0.0.1', 'localhost', process.env.no_proxy].filter(Boolean).join(','),
  };
  delete env.http_proxy;
  delete env.HTTP_PROXY;
  let lastError;
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const child = spawn(WEBDRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const output = [];
    collect(child.stdout, output);
    collect(child.stderr, output);
    let failed = null;
    child.on('error', (error) => (failed = `cannot start ${WEBDRIVER}: ${error.message}`));
    child.on('exit', (code, signal) => (failed ??= `${WEBDRIVER} exited (${signal ?? code})`));
    const deadline = Date.now() + 10_000;
    while (!failed && Date.now() < deadline) {
      try {
        const answer = await fetch(`http://127.0.0.1:${port}/status`);
        if (answer.ok) return { port, child, output };
      } catch {
        // not listening yet
      }
      await sleep(POLL_MS);
    }
    lastError = `${failed ?? `${WEBDRIVER} did not answer on port ${port}`}\n${output.join('\n')}`;
    child.kill('SIGKILL');
    await waitForExit(child, 1000);
  }
  throw new Error(lastError);
}

async function newSession(port) {
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    path: '/',
    logLevel: 'silent',
    connectionRetryCount: 0,
    connectionRetryTimeout: 45_000,
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation'] },
    },
  });
  await browser.setTimeout({ pageLoad: PAGE_LOAD_MS, script: 30_000, implicit: 0 });
  // The session starts with the program's own start page; wait until the page has rendered (a busy
  // machine can take many seconds to start WebKit's processes).
  await pollUntil(
    () =>
      browser.execute(
        () =>
          document.readyState === 'complete' &&
          !!document.getElementById('root')?.childElementCount,
      ),
    START_MS,
    () => 'the page did not render into #root',
  );
  return browser;
}

async function pollUntil(probe, timeout, describe) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() >= deadline) {
      const why = await describe();
      throw new Error(
        `after ${timeout} ms: ${why}${lastError ? `\n(last error: ${lastError.message})` : ''}`,
      );
    }
    await sleep(POLL_MS);
  }
}

// Runs in the page: the first visible element that matches `locator`, or null. Kept self-contained
// because it is sent to the page as text.
function findInPage(locator, all) {
  const normalize = (text) => (text ?? '').replace(/\s+/g, ' ').trim();
  const visible = (el) => {
    if (!el.getClientRects().length) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const implicitRole = (el) => {
    const tag = el.tagName.toLowerCase();
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'a') return el.hasAttribute('href') ? 'link' : null;
    if (/^h[1-6]$/.test(tag)) return 'heading';
    if (tag === 'textarea') return 'textbox';
    if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    if (tag === 'input') {
      const type = (el.getAttribute('type') ?? 'text').toLowerCase();
      if (['button', 'submit', 'reset', 'image'].includes(type)) return 'button';
      if (type === 'checkbox') return 'checkbox';
      if (type === 'radio') return 'radio';
      if (type === 'range') return 'slider';
      if (type === 'number') return 'spinbutton';
      if (type === 'search') return el.hasAttribute('list') ? 'combobox' : 'searchbox';
      if (type === 'hidden') return null;
      return el.hasAttribute('list') ? 'combobox' : 'textbox';
    }
    const roles = {
      ul: 'list',
      ol: 'list',
      li: 'listitem',
      table: 'table',
      tr: 'row',
      td: 'cell',
      th: 'columnheader',
      dialog: 'dialog',
      nav: 'navigation',
      main: 'main',
      option: 'option',
      img: 'img',
      form: 'form',
      progress: 'progressbar',
      hr: 'separator',
    };
    return roles[tag] ?? null;
  };
  const roleOf = (el) => el.getAttribute('role')?.split(' ')[0] || implicitRole(el);
  const nameOf = (el) => {
    const labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      return normalize(
        labelledBy
          .split(' ')
          .map((id) => document.getElementById(id)?.textContent ?? '')
          .join(' '),
      );
    }
    const label = el.getAttribute('aria-label');
    if (label) return normalize(label);
    if (el.labels?.length) {
      // A required field's label ends in an asterisk that is no part of its name.
      return normalize([...el.labels].map((l) => l.textContent).join(' ')).replace(/\s*\*$/, '');
    }
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      return normalize(el.getAttribute('placeholder') ?? el.getAttribute('title') ?? '');
    }
    if (el.tagName === 'IMG') return normalize(el.getAttribute('alt') ?? '');
    return normalize(el.innerText || el.getAttribute('title') || '');
  };
  const matchText = (actual, wanted, exact) =>
    exact === false
      ? actual.toLowerCase().includes(normalize(wanted).toLowerCase())
      : actual === normalize(wanted);

  const search = (loc, scope) => {
    if (typeof loc === 'string') loc = { text: loc };
    let candidates;
    if (loc.css) candidates = [...scope.querySelectorAll(loc.css)];
    else if (loc.label !== undefined) {
      candidates = [...scope.querySelectorAll('[aria-label]')].filter((el) =>
        matchText(normalize(el.getAttribute('aria-label')), loc.label, loc.exact),
      );
    } else if (loc.role) {
      candidates = [...scope.querySelectorAll('*')].filter(
        (el) =>
          roleOf(el) === loc.role &&
          (loc.name === undefined || matchText(nameOf(el), loc.name, loc.exact)),
      );
    } else if (loc.text !== undefined) {
      // The innermost elements whose text matches: a button rather than the toolbar around it.
      // textContent is a cheap first sieve (innerText lays out); blanks and case may differ.
      const squeeze = (text) => text.replace(/\s+/g, '').toLowerCase();
      const wanted = squeeze(loc.text);
      const matching = [...scope.querySelectorAll('*')].filter(
        (el) =>
          !['SCRIPT', 'STYLE', 'HEAD', 'TITLE'].includes(el.tagName) &&
          squeeze(el.textContent).includes(wanted) &&
          matchText(normalize(el.innerText), loc.text, loc.exact),
      );
      candidates = matching.filter(
        (el) => !matching.some((other) => other !== el && el.contains(other)),
      );
    } else {
      throw new Error(`unknown locator ${JSON.stringify(loc)}`);
    }
    return candidates.filter(visible);
  };

  let scopes = [document];
  if (locator && typeof locator === 'object' && locator.within) {
    scopes = search(locator.within, document);
  }
  const found = scopes.flatMap((scope) => search(locator, scope));
  if (all) return found;
  return found[locator?.index ?? 0] ?? null;
}

// Runs in the page. The driver starts a native drag of a draggable element but never drops it (no
// drop or dragend arrives under Xvfb), so such drags are played as the events the page would see,
// one task apart so that the page's state updates land between them.
async function html5DragInPage(source, target) {
  const dragged = source.closest('[draggable="true"]');
  const dataTransfer = new DataTransfer();
  const pause = () => new Promise((done) => setTimeout(done, 20));
  const fire = async (el, type) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(
      new DragEvent(type, {
        bubbles: true,
        cancelable: true,
        composed: true,
        dataTransfer,
        clientX: r.left + r.width / 2,
        clientY: r.top + r.height / 2,
      }),
    );
    await pause();
  };
  await fire(dragged, 'dragstart');
  await fire(dragged, 'drag');
  await fire(target, 'dragenter');
  await fire(target, 'dragover');
  await fire(target, 'drop');
  await fire(dragged, 'dragend');
}

// Runs in the page: whether the element, something inside it or the field it labels has the focus.
function holdsFocus(el) {
  const focused = document.activeElement;
  return el === focused || el.contains(focused) || el.control === focused;
}

export function describeLocator(target) {
  if (typeof target === 'string') return JSON.stringify(target);
  const { within, ...rest } = target;
  const self = JSON.stringify(rest);
  return within ? `${self} within ${describeLocator(within)}` : self;
}

const SHIFTED = {
  '~': '`',
  '!': '1',
  '@': '2',
  '#': '3',
  $: '4',
  '%': '5',
  '^': '6',
  '&': '7',
  '*': '8',
  '(': '9',
  ')': '0',
  _: '-',
  '+': '=',
  '{': '[',
  '}': ']',
  '|': '\\',
  ':': ';',
  '"': "'",
  '<': ',',
  '>': '.',
  '?': '/',
};
const KEY = {
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Meta: '\uE03D',
  Enter: '\uE007',
  Escape: '\uE00C',
  Tab: '\uE004',
  Backspace: '\uE003',
  Delete: '\uE017',
  Space: ' ',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
  ArrowLeft: '\uE012',
  ArrowRight: '\uE014',
  Home: '\uE011',
  End: '\uE010',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  F1: '\uE031',
  F2: '\uE032',
  F5: '\uE035',
  F12: '\uE03C',
};

/** Key actions that type `text`; shifted characters are sent as their base key with Shift held. */
export function typingActions(text) {
  const actions = [];
  for (const char of text) {
    const base = SHIFTED[char] ?? (/^[A-Z]$/.test(char) ? char.toLowerCase() : null);
    const key = char === '\n' ? KEY.Enter : char === '\t' ? KEY.Tab : (base ?? char);
    if (base) actions.push({ type: 'keyDown', value: KEY.Shift });
    actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    if (base) actions.push({ type: 'keyUp', value: KEY.Shift });
  }
  return actions;
}

function keyValue(name) {
  if (KEY[name]) return KEY[name];
  if ([...name].length === 1) return name;
  throw new Error(`unknown key ${name}; known: ${Object.keys(KEY).join(', ')} or one character`);
}

function slug(text) {
  return (
    text
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-|-$/g, '')
      .slice(0, 80) || 'test'
  );
}

function waitOptions(args) {
  const last = args.at(-1);
  return last && typeof last === 'object' && 'timeout' in last ? args.pop().timeout : WAIT_MS;
}

let uniqueCounter = 0;
const cleanups = new Set();

/** Waits for the background clean-up of every closed program. */
export async function settleCleanups() {
  while (cleanups.size) await Promise.allSettled([...cleanups]);
}

/**
 * Starts the program for one test on `display` with empty data folders. Returns the `app` handle
 * (see the top of this file) plus `close()` and `saveArtifacts(error)` for the runner.
 */
export async function openApp({ display, testName }) {
  const base = await mkdtemp(join(tmpdir(), 'sondrel-e2e-'));
  const dirs = {
    home: join(base, 'home'),
    data: join(base, 'data'),
    cache: join(base, 'cache'),
    config: join(base, 'config'),
  };
  await Promise.all(Object.values(dirs).map((dir) => mkdir(dir, { recursive: true })));
  const artifactDir = join(ARTIFACTS, slug(testName));
  let driver;
  let browser;
  try {
    driver = await startWebDriver(display, dirs);
    browser = await newSession(driver.port);
  } catch (error) {
    if (driver) {
      // The program is the driver's child: end it too, or it outlives the run.
      const programs = await descendants(driver.child.pid);
      driver.child.kill('SIGKILL');
      await reap(programs, 0);
    }
    error.programOutput = driver?.output;
    await rm(base, { recursive: true, force: true });
    throw error;
  }

  /** Ends the session (the program closes its window and exits); resolves with its process ids. */
  const endProgram = async () => {
    const programs = await descendants(driver.child.pid);
    try {
      await browser?.deleteSession();
    } catch {
      // the program may already be gone
    }
    return programs;
  };
  const find = async (target, ...rest) => {
    const timeout = waitOptions(rest);
    const ref = await pollUntil(
      () => browser.execute(findInPage, target, false),
      timeout,
      async () =>
        `no element for ${describeLocator(target)}; the page shows: ${(await pageText()).slice(0, 400)}`,
    );
    return browser.$(ref);
  };
  const isStillInPage = (el, done) => {
    const box = () => JSON.stringify(el.getBoundingClientRect());
    const before = box();
    requestAnimationFrame(() => requestAnimationFrame(() => done(box() === before)));
  };
  const pageText = () =>
    browser
      .execute(() => document.body?.innerText ?? '')
      .catch((e) => `(unreadable: ${e.message})`);
  const centre = async (element) => {
    const rect = await browser.execute((el) => {
      el.scrollIntoView({ block: 'center', inline: 'center' });
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }, element);
    return rect;
  };
  const pointer = (actions) =>
    browser.performActions([
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions },
    ]);

  const app = {
    get browser() {
      return browser;
    },
    server: testServer(),
    dirs,
    sql: runSql,
    unique(baseName = 'e2e') {
      return `${baseName}_${process.pid}_${++uniqueCounter}`;
    },
    find,
    async findAll(target) {
      const refs = await browser.execute(findInPage, target, true);
      return Promise.all(refs.map((ref) => browser.$(ref)));
    },
    async exists(target) {
      return (await browser.execute(findInPage, target, false)) !== null;
    },
    async waitFor(target, ...rest) {
      await find(target, ...rest);
    },
    async waitGone(target, ...rest) {
      await pollUntil(
        async () => (await browser.execute(findInPage, target, false)) === null,
        waitOptions(rest),
        () => `${describeLocator(target)} is still shown`,
      );
    },
    async waitForText(text, ...rest) {
      await pollUntil(
        async () => (await pageText()).includes(text),
        waitOptions(rest),
        async () =>
          `no text ${JSON.stringify(text)}; the page shows: ${(await pageText()).slice(0, 400)}`,
      );
    },
    async waitForNoText(text, ...rest) {
      await pollUntil(
        async () => !(await pageText()).includes(text),
        waitOptions(rest),
        () => `the text ${JSON.stringify(text)} is still shown`,
      );
    },
    async waitUntil(probe, message = 'condition', ...rest) {
      return pollUntil(probe, waitOptions(rest), () => `not true: ${message}`);
    },
    async click(target) {
      const element = await find(target);
      // A control inside an opening dialog or menu still moves; a click computed mid-animation misses it.
      await pollUntil(
        () => browser.executeAsync(isStillInPage, element),
        waitOptions([]),
        () => `${describeLocator(target)} never stopped moving`,
      );
      await element.click();
    },
    async doubleClick(target) {
      const { x, y } = await centre(await find(target));
      await pointer([
        { type: 'pointerMove', origin: 'viewport', x, y },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ]);
      await browser.releaseActions();
    },
    async hover(target) {
      const { x, y } = await centre(await find(target));
      await pointer([{ type: 'pointerMove', origin: 'viewport', x, y }]);
    },
    async rightClick(target) {
      const { x, y } = await centre(await find(target));
      // This driver reports every release as the left button: press right and let Release Actions
      // lift it, so no stray left click follows the context menu.
      await pointer([
        { type: 'pointerMove', origin: 'viewport', x, y },
        { type: 'pointerDown', button: 2 },
      ]);
      await browser.releaseActions();
    },
    async drag(source, target, { steps = 8 } = {}) {
      const sourceElement = await find(source);
      const targetElement = await find(target);
      if (await browser.execute((el) => !!el.closest('[draggable="true"]'), sourceElement)) {
        await browser.execute(html5DragInPage, sourceElement, targetElement);
        return;
      }
      const from = await centre(sourceElement);
      const to = await centre(targetElement);
      const moves = [];
      for (let i = 1; i <= steps; i++) {
        moves.push({
          type: 'pointerMove',
          origin: 'viewport',
          duration: 20,
          x: Math.round(from.x + ((to.x - from.x) * i) / steps),
          y: Math.round(from.y + ((to.y - from.y) * i) / steps),
        });
      }
      await pointer([
        { type: 'pointerMove', origin: 'viewport', ...from },
        { type: 'pointerDown', button: 0 },
        { type: 'pause', duration: 50 },
        ...moves,
        { type: 'pointerUp', button: 0 },
      ]);
      await browser.releaseActions();
    },
    async type(text) {
      await browser.performActions([{ type: 'key', id: 'keyboard', actions: typingActions(text) }]);
      await browser.releaseActions();
    },
    async fill(target, text) {
      // On a busy machine the keys can arrive before the click has moved the focus, or the focus can
      // move on meanwhile: type only once the field has it, check a form field's value afterwards,
      // and click again when either fails.
      let problem;
      for (let attempt = 1; attempt <= 3; attempt++) {
        const element = await find(target);
        await element.click();
        const focused = await pollUntil(
          () => browser.execute(holdsFocus, element),
          2000,
          () => 'no focus',
        ).catch(() => false);
        if (!focused) {
          problem = 'did not take the focus';
          continue;
        }
        await app.keys('Control', 'a');
        if (text === '') await app.keys('Backspace');
        else await app.type(text);
        const value = await browser.execute((el) => ('value' in el ? el.value : null), element);
        if (value === null || value === text) return;
        problem = `holds ${JSON.stringify(value)} after typing ${JSON.stringify(text)}`;
      }
      throw new Error(`${describeLocator(target)} ${problem}`);
    },
    async keys(...names) {
      const values = names.map(keyValue);
      const actions = [
        ...values.map((value) => ({ type: 'keyDown', value })),
        ...values.reverse().map((value) => ({ type: 'keyUp', value })),
      ];
      await browser.performActions([{ type: 'key', id: 'keyboard', actions }]);
      await browser.releaseActions();
    },
    async text(target) {
      return browser.execute((el) => el.innerText, await find(target));
    },
    pageText,
    async acceptDialog(...rest) {
      const { text } = await pollUntil(
        () => browser.getAlertText().then((shown) => ({ text: shown })),
        waitOptions(rest),
        () => 'no confirm or alert dialog',
      );
      await browser.acceptAlert();
      return text;
    },
    async dismissDialog(...rest) {
      const { text } = await pollUntil(
        () => browser.getAlertText().then((shown) => ({ text: shown })),
        waitOptions(rest),
        () => 'no confirm or alert dialog',
      );
      await browser.dismissAlert();
      return text;
    },
    clipboard() {
      return browser.execute(() => navigator.clipboard.readText());
    },
    eval(fn, ...args) {
      return browser.execute(fn, ...args);
    },
    invoke(command, args) {
      return browser.execute(
        (c, a) =>
          window.__SONDREL__.invoke(c, a).then(
            (ok) => ({ ok }),
            (err) => ({ err, type: typeof err }),
          ),
        command,
        args,
      );
    },
    async screenshot(name) {
      // The first screenshot after a change can show an older frame: let two frames pass first.
      await browser.execute(
        () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
      );
      await mkdir(artifactDir, { recursive: true });
      const path = join(artifactDir, `${slug(name)}.png`);
      await writeFile(path, Buffer.from(await browser.takeScreenshot(), 'base64'));
      return path;
    },
    async restart() {
      // WebKit's network process writes local storage to disk as it ends: let it end first.
      await reap(await endProgram(), 10_000);
      browser = await newSession(driver.port);
    },
    output() {
      return driver.output.join('\n');
    },
    pageErrors() {
      return driver.output.filter((line) => /CONSOLE (JS )?ERROR/.test(line));
    },
  };

  return {
    app,
    artifactDir,
    /** Saves what a failed test left: a screenshot, the page's text and the program's output. */
    async saveArtifacts(error) {
      await mkdir(artifactDir, { recursive: true });
      const saved = [];
      const save = async (name, produce) => {
        try {
          const path = join(artifactDir, name);
          await writeFile(path, await produce());
          saved.push(path);
        } catch (failure) {
          saved.push(`(${name}: ${failure.message})`);
        }
      };
      try {
        saved.push(await app.screenshot('failure'));
      } catch (failure) {
        saved.push(`(screenshot: ${failure.message})`);
      }
      await save(
        'page.txt',
        async () => `${await browser.getUrl().catch(() => '')}\n\n${await pageText()}\n`,
      );
      await save('page.html', () => browser.execute(() => document.documentElement.outerHTML));
      await save('output.txt', () => `${app.output()}\n`);
      await save('error.txt', () => `${error?.stack ?? error}\n`);
      return saved;
    },
    /** Ends the program; its helper processes finish and the folders go in the background. */
    async close() {
      const programs = await endProgram();
      const cleanup = (async () => {
        await reap(programs, 10_000);
        driver.child.kill('SIGTERM');
        await waitForExit(driver.child, 3000);
        await rm(base, { recursive: true, force: true });
      })();
      cleanups.add(cleanup);
      cleanup.finally(() => cleanups.delete(cleanup));
    },
  };
}
