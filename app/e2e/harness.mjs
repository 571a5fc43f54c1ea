// Opens the built app in Debian's chromium, served from a virtual origin, with the page's
// host bridge wired to a real back-end driver.
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startDriver } from './driver.mjs';

const DIST = resolve(fileURLToPath(new URL('../dist', import.meta.url)));
export const APP_ORIGIN = 'https://sondrel.app.test';
const CHROMIUM = process.env.SONDREL_CHROMIUM ?? '/usr/bin/chromium';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
};

/** The file for a request path, with the native host's fallback to the index page. */
async function readDistFile(pathname) {
  const candidates = pathname === '/' || pathname === '' ? ['/index.html'] : [pathname];
  candidates.push(`${pathname}.html`, `${pathname}/index.html`, '/index.html');
  for (const candidate of candidates) {
    const file = normalize(join(DIST, candidate));
    if (!file.startsWith(DIST)) continue;
    try {
      return { body: await readFile(file), type: CONTENT_TYPES[extname(file)] };
    } catch {
      // try the next candidate
    }
  }
  throw new Error(`app/dist has no index.html; run npm run build first`);
}

// Defines the bridge the native host provides, on top of an exposed binding that never rejects,
// so that rejections reach the page as the plain text the driver gave.
const BRIDGE_SCRIPT = `
  window.__SONDREL__ = {
    invoke(command, args) {
      return window.__sondrelInvoke(command, args === undefined ? {} : args).then((answer) =>
        'err' in answer ? Promise.reject(answer.err) : answer.ok,
      );
    },
  };
`;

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
    username: requireEnv('SONDREL_PG_USER'),
    password: requireEnv('SONDREL_PG_PASSWORD'),
    database: requireEnv('SONDREL_PG_DATABASE'),
  };
}

const BROWSER_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Starts Debian's chromium once for a whole run; each flow then opens its own context. */
export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: BROWSER_ARGS });
}

/**
 * Opens the app in a fresh context (empty local storage) with its own driver. Returns the page,
 * the calls the page made (`calls`), page errors (`pageErrors`), the driver and `close()`.
 */
export async function openApp(browser) {
  const driver = startDriver(requireEnv('SONDREL_DRIVER'));
  let context;
  try {
    context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  } catch (error) {
    await driver.stop();
    throw error;
  }

  const calls = [];
  const pageErrors = [];
  // Nothing leaves the machine: the app origin is served from dist/, everything else is refused.
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== APP_ORIGIN) return route.abort('blockedbyclient');
    const { body, type } = await readDistFile(decodeURIComponent(url.pathname));
    return route.fulfill({ status: 200, body, contentType: type });
  });
  await context.exposeBinding('__sondrelInvoke', async (_source, command, args) => {
    const call = { command, args };
    calls.push(call);
    try {
      call.ok = await driver.call(command, args);
      return { ok: call.ok };
    } catch (err) {
      call.err = typeof err === 'string' ? err : String(err);
      return { err: call.err };
    }
  });
  await context.addInitScript(BRIDGE_SCRIPT);

  const page = await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(message.text());
  });
  await page.goto(`${APP_ORIGIN}/`);

  return {
    page,
    calls,
    pageErrors,
    driver,
    async close() {
      await context.close();
      await driver.stop();
    },
  };
}
