// Talks to the back end's command driver: one JSON object per line each way.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

/**
 * Starts the driver at `path`. `call(cmd, args)` resolves with the answer record or rejects
 * with the rejection text, as the native host's bridge does.
 */
export function startDriver(path) {
  const child = spawn(path, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const pending = new Map();
  const stderr = [];
  let nextId = 1;
  let exited = null;

  const failAll = (reason) => {
    for (const { reject } of pending.values()) reject(reason);
    pending.clear();
  };

  createInterface({ input: child.stdout }).on('line', (line) => {
    let answer;
    try {
      answer = JSON.parse(line);
    } catch {
      stderr.push(`unparsable driver line: ${line}`);
      return;
    }
    const waiter = pending.get(answer.id);
    if (!waiter) return;
    pending.delete(answer.id);
    if ('err' in answer) waiter.reject(answer.err);
    else waiter.resolve(answer.ok);
  });
  createInterface({ input: child.stderr }).on('line', (line) => stderr.push(line));

  const exitedPromise = new Promise((resolve) => {
    child.on('error', (error) => {
      exited = `driver failed to start: ${error.message}`;
      failAll(exited);
      resolve();
    });
    child.on('exit', (code, signal) => {
      exited = `driver exited (${signal ?? code})`;
      failAll(exited);
      resolve();
    });
  });

  return {
    stderr,
    call(cmd, args = {}) {
      if (exited) return Promise.reject(exited);
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    /** Closes stdin and waits for the driver to answer what is pending and exit. */
    async stop(timeoutMs = 5000) {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
      await exitedPromise;
      clearTimeout(timer);
    },
  };
}
