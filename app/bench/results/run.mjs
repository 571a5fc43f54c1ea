// QueryResults with 1,000 rows x 21 columns alone in WebKitGTK, the engine of the program's window
// (WebKit's MiniBrowser driven through WebKitWebDriver under Xvfb). Builds the page beside this file
// with Vite, serves it on loopback and reports the time from the render call to the next painted
// frame over several draws.
//   node bench/results/run.mjs
/* global window -- the callbacks given to the browser run in the page */
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { remote } from 'webdriverio';
import { startDisplay } from '../../e2e/harness.mjs';

const DRAWS = 8;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const here = fileURLToPath(new URL('.', import.meta.url));

const out = await mkdtemp(join(tmpdir(), 'results-bench-'));
await build({
  root: here,
  configFile: false,
  logLevel: 'warn',
  plugins: [react()],
  css: { postcss: join(here, '../..') },
  build: { outDir: out, emptyOutDir: true },
});

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer(async (request, response) => {
  const path = new URL(request.url, 'http://x').pathname;
  const file = join(out, path === '/' ? 'index.html' : path);
  try {
    const body = await readFile(file);
    response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;

/** CPU time (ms) of a process and everything below it: the load-independent figure. */
async function treeCpuMs(rootPid) {
  const stats = new Map();
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(pid), { ppid: Number(fields[1]), ticks: +fields[11] + +fields[12] });
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = new Set([rootPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, s] of stats) {
      if (!tree.has(pid) && tree.has(s.ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  let ticks = 0;
  for (const pid of tree) ticks += stats.get(pid)?.ticks ?? 0;
  return ticks * 10; // USER_HZ is 100
}

/** Per draw: wall time, its render / layout / paint parts, and the engine's CPU time. */
async function measure(draw, cpuOf) {
  const wall = [];
  const parts = [[], [], []];
  const cpu = [];
  for (let i = 0; i < DRAWS; i++) {
    const before = await cpuOf();
    const { total, split } = await draw();
    cpu.push((await cpuOf()) - before);
    wall.push(total);
    split.forEach((t, k) => parts[k].push(t));
  }
  return { wall, parts, cpu };
}

async function inWebKit() {
  const screen = await startDisplay();
  const port = await new Promise((done) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port: free } = probe.address();
      probe.close(() => done(free));
    });
  });
  const env = { ...process.env, DISPLAY: screen.display, NO_AT_BRIDGE: '1' };
  env.no_proxy = ['127.0.0.1', 'localhost', env.no_proxy].filter(Boolean).join(',');
  delete env.http_proxy;
  delete env.HTTP_PROXY;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  try {
    for (let i = 0; i < 100; i++) {
      if (
        await fetch(`http://127.0.0.1:${port}/status`).then(
          (r) => r.ok,
          () => false,
        )
      )
        break;
      await new Promise((done) => setTimeout(done, 50));
    }
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'silent',
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
      },
    });
    try {
      await browser.setTimeout({ script: 60_000 });
      await browser.setWindowRect(0, 0, 1400, 900);
      await browser.url(pageUrl);
      await browser.waitUntil(() =>
        browser.execute(() => typeof window.drawResults === 'function'),
      );
      return await measure(
        async () => ({
          total: await browser.executeAsync((done) => void window.drawResults().then(done)),
          split: await browser.execute(() => window.lastSplit),
        }),
        () => treeCpuMs(driver.pid),
      );
    } finally {
      await browser.deleteSession();
    }
  } finally {
    driver.kill('SIGTERM');
    await screen.stop();
  }
}

const ms = (t) => `${t.toFixed(0)} ms`;
function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[sorted.length >> 1];
  return `first ${ms(values[0])}, median ${ms(median)}, min ${ms(sorted[0])}, max ${ms(sorted.at(-1))}`;
}

try {
  const { wall, parts, cpu } = await inWebKit();
  const [render, layout, paint] = parts.map((p) => ms([...p].sort((a, b) => a - b)[p.length >> 1]));
  console.log(`QueryResults, 1,000 rows x 21 columns, WebKitGTK (MiniBrowser), ${DRAWS} draws`);
  console.log(`wall, render call to painted frame: ${summary(wall)}`);
  console.log(`median parts: React render ${render}, layout ${layout}, to the frame ${paint}`);
  console.log(`CPU time of the engine's processes per draw: ${summary(cpu)}`);
} finally {
  server.close();
  await rm(out, { recursive: true, force: true });
}
