// The processes behind a flow: an X server per worker, a WebDriver server per program, the clean-up
// of the program's process tree, and the window manager's close request.
import { execFile, spawn } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import { createServer } from 'node:net';
import { promisify } from 'node:util';
import { POLL_MS, sleep } from './wait.mjs';

const WEBDRIVER = process.env.SONDREL_WEBDRIVER ?? 'WebKitWebDriver';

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

export function waitForExit(child, ms) {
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
export async function descendants(pid) {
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
export async function reap(pids, ms) {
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

/** The program's environment on `display` with the data folders `dirs`: its profile. */
export function programEnv(display, dirs) {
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
  return env;
}

/**
 * Starts the program itself, as a user's launch does (no driver, no automation). Returns at once the
 * child, its profile `dirs`, its output lines and `ended`, which resolves with { code, signal, ms } when it exits.
 */
export function startPlainProgram(program, display, dirs) {
  const started = Date.now();
  const child = spawn(program, [], {
    env: programEnv(display, dirs),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = [];
  collect(child.stdout, output);
  collect(child.stderr, output);
  const ended = new Promise((done) => {
    child.on('error', (error) =>
      done({ code: null, signal: null, error, ms: Date.now() - started }),
    );
    child.on('exit', (code, signal) => done({ code, signal, ms: Date.now() - started }));
  });
  return { child, dirs, output, ended };
}

/** WebKitWebDriver on a free loopback port; the program it starts inherits this environment. */
export async function startWebDriver(display, dirs) {
  const env = programEnv(display, dirs);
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

// Sends a top-level window the close request a window manager sends when its title bar's close button
// is pressed (a WM_DELETE_WINDOW client message). Xvfb runs no window manager, so the flow sends it.
const DELETE_WINDOW_PY = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 16)]
d = x.XOpenDisplay(sys.argv[1].encode())
if not d: sys.exit('cannot open display ' + sys.argv[1])
window = int(sys.argv[2], 0)
event = ClientMessage()
event.type = 33  # ClientMessage
event.window = window
event.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
event.format = 32
event.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(d, window, 0, 0, ctypes.byref(event))
x.XFlush(d)
x.XCloseDisplay(d)
`;

/** Asks the top-level window titled `title` on `display` to close, as a window manager would. */
export async function requestWindowClose(display, title) {
  const run = promisify(execFile);
  const { stdout } = await run('xwininfo', ['-display', display, '-root', '-children'], {
    timeout: 10_000,
  });
  const line = stdout.split('\n').find((entry) => entry.includes(`"${title}"`));
  const id = line?.trim().split(/\s+/)[0];
  if (!id) throw new Error(`no top-level window "${title}" on ${display}:\n${stdout}`);
  await run('python3', ['-c', DELETE_WINDOW_PY, display, id], { timeout: 10_000 });
}
