// The first flow: the app starts empty and its bridge reaches the real back end.
import assert from 'node:assert/strict';
import { testServer } from './harness.mjs';

export const tests = [
  {
    name: 'starts with the empty state and an Add Server button',
    async run({ page, pageErrors }) {
      await page.getByRole('heading', { name: 'Sondrel' }).waitFor();
      await page.getByRole('button', { name: 'Add Server' }).waitFor();
      assert.equal(await page.title(), 'Sondrel');
      const scheme = await page.evaluate(() =>
        document.documentElement.getAttribute('data-mantine-color-scheme'),
      );
      assert.equal(scheme, 'dark');
      assert.equal(await page.getByText('Activity Log').count(), 0);
      assert.deepEqual(pageErrors, []);
    },
  },
  {
    name: 'the bridge answers a connection test from the back end',
    async run({ page, calls }) {
      const { password, ...target } = testServer();
      const request = { ...target, password, sslMode: 'prefer' };
      const answer = await page.evaluate(
        (req) => window.__SONDREL__.invoke('db_test_connection', { request: req }),
        request,
      );
      assert.equal(answer.success, true, `test connection failed: ${answer.error}`);
      assert.equal(typeof answer.latencyMs, 'number');
      assert.equal(calls.at(-1).command, 'db_test_connection');
    },
  },
  {
    name: 'a rejected call reaches the page as plain text',
    async run({ page }) {
      const failure = await page.evaluate(() =>
        window.__SONDREL__.invoke('db_get_function_source', {}).then(
          () => null,
          (reason) => ({ type: typeof reason, text: reason }),
        ),
      );
      assert.deepEqual(failure, {
        type: 'string',
        text: 'Command db_get_function_source not found',
      });
    },
  },
];
