// Runs the end-to-end flows against the built app, a real driver and the test PostgreSQL.
// Prints one line per flow and ends with "N passed, N failed"; exits non-zero on any failure.
import { launchBrowser, openApp } from './harness.mjs';
import { tests as smoke } from './smoke.mjs';

const suites = [smoke];
const TEST_TIMEOUT_MS = 30_000;

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

let passed = 0;
let failed = 0;
let browser;
try {
  browser = await launchBrowser();
} catch (error) {
  console.log(`✗ starting chromium\n  ${error}`);
  console.log(`0 passed, ${suites.flat().length} failed`);
  process.exit(1);
}

for (const test of suites.flat()) {
  const started = Date.now();
  let app;
  try {
    app = await withTimeout(openApp(browser), TEST_TIMEOUT_MS, 'opening the app');
    await withTimeout(test.run(app), TEST_TIMEOUT_MS, test.name);
    passed++;
    console.log(`✓ ${test.name} (${Date.now() - started} ms)`);
  } catch (error) {
    failed++;
    console.log(`✗ ${test.name}\n  ${String(error?.stack ?? error).replace(/\n/g, '\n  ')}`);
    if (app?.driver.stderr.length)
      console.log(`  driver stderr:\n    ${app.driver.stderr.join('\n    ')}`);
  } finally {
    await app?.close().catch((error) => console.log(`  closing failed: ${error}`));
  }
}

await browser.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
