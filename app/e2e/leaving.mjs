// Leaving without losing work: the transaction a server's session is inside shows on each of its
// query tabs, and Disconnect and closing the window ask before they roll it back or drop unsaved text.
import assert from 'node:assert/strict';
import { connectThroughDialog } from './harness.mjs';
import { newQuery, runAndWait, serverStatuses, typeStatement } from './query.mjs';

const queryTab = (title) => ({ role: 'tab', name: title, exact: false });
const dialog = { role: 'dialog' };
const OPEN = { role: 'status', name: 'Transaction open' };

async function runStatement(app, text) {
  await typeStatement(app, text);
  await runAndWait(app);
}

export const tests = [
  {
    name: 'BEGIN in one tab shows on both, Disconnect asks, and COMMIT after declining stores the row',
    async run(app) {
      const table = app.unique('held_rows');
      await app.sql(`CREATE TABLE ${table} (id integer)`);
      const server = app.unique('Transaction server');
      await connectThroughDialog(app, server);
      await newQuery(app, server, 'Query 1');
      await runStatement(app, 'BEGIN');
      await app.waitFor(OPEN);
      await newQuery(app, server, 'Query 2');
      await app.waitFor(OPEN);
      await runStatement(app, `INSERT INTO ${table} VALUES (900)`);
      await app.waitForText('1 rows affected');
      assert.deepEqual(await app.sql(`SELECT count(*) FROM ${table}`), [['0']], 'not yet seen');
      await app.click(queryTab('Query 1'));
      await app.waitFor(OPEN);

      await app.rightClick({ text: server, within: { role: 'tree' } });
      await app.click({ role: 'menuitem', name: 'Disconnect' });
      await app.waitFor({ text: 'Disconnect', exact: false, within: dialog });
      assert.match(await app.text(dialog), /open transaction .* will be rolled back/);
      await app.click({ role: 'button', name: 'Cancel', within: dialog });
      await app.waitGone(dialog);
      await app.waitFor(OPEN);

      await runStatement(app, 'COMMIT');
      await app.waitGone(OPEN);
      assert.deepEqual(await app.sql(`SELECT count(*) FROM ${table}`), [['1']], 'committed');
      // Outside a transaction Disconnect asks nothing.
      await app.rightClick({ text: server, within: { role: 'tree' } });
      await app.click({ role: 'menuitem', name: 'Disconnect' });
      await app.waitUntil(
        async () =>
          (await serverStatuses(app)).some(([n, s]) => n === server && s === 'disconnected'),
        `${server} shows as disconnected`,
      );
      assert.equal(await app.exists(dialog), false, 'no question outside a transaction');
    },
  },
  {
    name: 'closing the window with unsaved text asks; declining keeps the text, accepting closes',
    async run(app) {
      const server = app.unique('Unsaved server');
      await connectThroughDialog(app, server);
      await newQuery(app, server, 'Query 1');
      await typeStatement(app, 'SELECT 41');
      await newQuery(app, server, 'Query 2');
      await typeStatement(app, 'SELECT 42');
      await app.waitUntil(
        () =>
          app.eval(
            () =>
              document.querySelectorAll('[role="tab"] [aria-label="Unsaved changes"]').length === 2,
          ),
        'both tabs marked unsaved',
      );

      await app.requestClose();
      await app.waitFor({ text: '2 query tabs hold unsaved text, which will be lost.' });
      await app.click({ role: 'button', name: 'Cancel', within: dialog });
      await app.waitGone(dialog);
      assert.equal(await app.running(), true, 'declined: the program runs on');
      await app.click(queryTab('Query 1'));
      await app.waitUntil(
        () => app.eval(() => window.monaco?.editor.getEditors().at(-1)?.getValue() === 'SELECT 41'),
        'the text kept',
      );

      await app.requestClose();
      // The window may be gone before the driver answers the click.
      await app
        .click({ role: 'button', name: 'Close anyway', within: dialog })
        .catch((error) => assert.match(String(error), /no such window/));
      await app.waitUntil(async () => !(await app.running()), 'the program ends');
    },
  },
];
