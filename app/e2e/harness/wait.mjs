// Waiting: every wait polls and fails after a bound, naming what it waited for.

// Generous, because the machine that runs the flows may be busy; a passing wait returns at once.
export const WAIT_MS = 15_000;
export const POLL_MS = 50;

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Polls `probe` until it is truthy; fails after `timeout` with what `describe` says. */
export async function pollUntil(probe, timeout, describe) {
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

/** The timeout a helper's trailing `{ timeout }` argument asks for (removed from `args`). */
export function waitOptions(args) {
  const last = args.at(-1);
  return last && typeof last === 'object' && 'timeout' in last ? args.pop().timeout : WAIT_MS;
}
