// One program per flow: its data folders, its WebDriver server and session, the `app` handle, and
// what is saved when the flow fails.
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { remote } from 'webdriverio';
import { userActions } from './actions.mjs';
import { runSql, testServer, uniqueName } from './fixtures.mjs';
import {
  descendants,
  reap,
  requestWindowClose,
  startPlainProgram,
  startWebDriver,
  waitForExit,
} from './processes.mjs';
import { pollUntil } from './wait.mjs';

export const ROOT = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
export const PROGRAM = process.env.SONDREL_PROGRAM ?? join(ROOT, 'build/sondrel');
export const ARTIFACTS = join(ROOT, 'build/e2e-artifacts');

const START_MS = 30_000;
// A refused address would hang until this; the program's own pages load in well under a second.
const PAGE_LOAD_MS = 5_000;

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

function slug(text) {
  return (
    text
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-|-$/g, '')
      .slice(0, 80) || 'test'
  );
}

const cleanups = new Set();

/** Waits for the background clean-up of every closed program. */
export async function settleCleanups() {
  while (cleanups.size) await Promise.allSettled([...cleanups]);
}

/**
 * Starts the program for one test on `display` with empty data folders. Returns the `app` handle
 * (see harness.mjs) plus `close()` and `saveArtifacts(error)` for the runner.
 */
/** A profile's empty data folders under `base`. */
async function makeDirs(base) {
  const dirs = {
    home: join(base, 'home'),
    data: join(base, 'data'),
    cache: join(base, 'cache'),
    config: join(base, 'config'),
  };
  await Promise.all(Object.values(dirs).map((dir) => mkdir(dir, { recursive: true })));
  return dirs;
}

export async function openApp({ display, testName }) {
  const base = await mkdtemp(join(tmpdir(), 'sondrel-e2e-'));
  const dirs = await makeDirs(base);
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
  // Copies started with app.launch(): whatever still runs ends with the flow.
  const launched = [];
  let profiles = 0;
  const endLaunched = async () => {
    for (const copy of launched) {
      const pids = [copy.child.pid, ...(await descendants(copy.child.pid))];
      copy.child.kill('SIGTERM');
      await reap(pids, 5000);
    }
  };
  const app = {
    get browser() {
      return browser;
    },
    server: testServer(),
    dirs,
    sql: runSql,
    unique: uniqueName,
    async screenshot(name) {
      // The first screenshot after a change can show an older frame: let two frames pass first.
      await browser.execute(
        () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
      );
      await mkdir(artifactDir, { recursive: true });
      const path = join(artifactDir, `${slug(name)}.png`);
      // The driver's own screenshot never answers while the window draws on the CPU: the window's
      // part of the display instead.
      const { x, y, width, height } = await browser.getWindowRect();
      await promisify(execFile)(
        'import',
        ['-display', display, '-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, path],
        { timeout: 10_000 },
      );
      return path;
    },
    async restart() {
      // WebKit's network process writes local storage to disk as it ends: let it end first.
      await reap(await endProgram(), 10_000);
      browser = await newSession(driver.port);
    },
    newProfile() {
      return makeDirs(join(base, `profile-${++profiles}`));
    },
    launch(profile = dirs) {
      const copy = startPlainProgram(PROGRAM, display, profile);
      launched.push(copy);
      return copy;
    },
    /** Asks the window to close as its title bar's button does; resolves once the request is sent. */
    requestClose() {
      return requestWindowClose(display, 'Sondrel');
    },
    /** Whether the program the driver started is still running. */
    async running() {
      return (await descendants(driver.child.pid)).length > 0;
    },
    output() {
      return driver.output.join('\n');
    },
    pageErrors() {
      return driver.output.filter((line) => /CONSOLE (JS )?ERROR/.test(line));
    },
  };
  Object.assign(app, userActions(app));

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
        async () => `${await browser.getUrl().catch(() => '')}\n\n${await app.pageText()}\n`,
      );
      await save('page.html', () => browser.execute(() => document.documentElement.outerHTML));
      await save('output.txt', () => `${app.output()}\n`);
      await save('error.txt', () => `${error?.stack ?? error}\n`);
      return saved;
    },
    /** Ends the program; its helper processes finish and the folders go in the background. */
    async close() {
      await endLaunched();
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
