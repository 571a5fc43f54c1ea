// The result grid at the editor's row limit (1,000 rows x 21 text columns) in the program's own
// window: build/sondrel under WebKitWebDriver and Xvfb (the end-to-end harness), against the server
// named by SONDREL_PG_*. Runs the statement from a query tab with Ctrl+Enter and times the key press
// to the first frame after the grid shows the whole result's first rows (the grid draws only what is
// in view); the back end's own answer time is taken beside it.
//   node bench/results/window.mjs          (bench/query_results.sh window starts a server first)
/* global window, document, requestAnimationFrame -- callbacks run in the page */
import { connectThroughDialog, openApp, startDisplay } from '../../e2e/harness.mjs';

const ROUNDS = 5;
const columns = Array.from({ length: 20 }, (_, c) => `'value ' || n || '-${c + 1}' AS c${c + 1}`);
const STATEMENT = `SELECT n, ${columns.join(', ')} FROM generate_series(1, 1000) AS n`;

// In the page: from the next Ctrl+Enter, the ms until a frame after the grid shows the result:
// a table of all its rows and columns whose first row is drawn.
function armTimer(rows, cols) {
  window.__gridTimer = { ms: null };
  document.addEventListener(
    'keydown',
    () => {
      const start = performance.now();
      const check = () => {
        const table = document.querySelector(
          `table[aria-rowcount="${rows + 1}"][aria-colcount="${cols}"]`,
        );
        if (!table?.querySelector('tr[aria-rowindex="2"] td')) return requestAnimationFrame(check);
        requestAnimationFrame(() => {
          window.__gridTimer.ms = performance.now() - start;
          window.__gridTimer.drawn = table.querySelectorAll('tbody td[aria-colindex]').length;
        });
      };
      check();
    },
    { capture: true, once: true },
  );
}

async function answerMs(app, serverId) {
  return app.eval(
    async (sql, id) => {
      const started = performance.now();
      await window.__SONDREL__.invoke('db_execute_query', { sql, limit: 1000, serverId: id });
      return performance.now() - started;
    },
    STATEMENT,
    serverId,
  );
}

const screen = await startDisplay();
const opened = await openApp({ display: screen.display, testName: 'results-window-bench' });
const { app } = opened;
try {
  const name = app.unique('Bench server');
  await connectThroughDialog(app, name);
  await app.rightClick({ text: name, within: { role: 'tree' } });
  await app.click({ role: 'menuitem', name: 'New Query' });
  await app.waitFor({ css: '.monaco-editor .view-lines' }, { timeout: 20_000 });
  await app.waitUntil(() => app.eval(() => !!window.monaco?.editor.getEditors()[0]), 'the editor');
  await app.eval((sql) => window.monaco.editor.getEditors()[0].setValue(sql), STATEMENT);
  const serverId = await app.eval(
    () => JSON.parse(localStorage.getItem('sondrel-connections')).state.servers[0].id,
  );
  const grid = [];
  const answer = [];
  let drawn = 0;
  for (let i = 0; i < ROUNDS; i++) {
    await app.click({ css: '.monaco-editor .view-lines' });
    await app.eval(armTimer, 1000, 21);
    await app.keys('Control', 'Enter');
    await app.waitUntil(() => app.eval(() => window.__gridTimer.ms !== null), 'the full grid', {
      timeout: 60_000,
    });
    grid.push(await app.eval(() => window.__gridTimer.ms));
    drawn = await app.eval(() => window.__gridTimer.drawn);
    await app.waitFor({ role: 'button', name: 'Run' });
    answer.push(await answerMs(app, serverId));
    // Back to an empty results pane, so the next run draws the whole grid again.
    await app.click({ role: 'button', name: 'History' });
    await app.waitFor({ text: 'Query History' });
  }
  const ms = (t) => `${Math.round(t)} ms`;
  const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
  console.log(`QueryResults, 1,000 rows x 21 columns, program window (WebKitGTK), ${ROUNDS} runs`);
  console.log(`Ctrl+Enter to painted grid: ${grid.map(ms).join(', ')}`);
  console.log(
    `  grid        median ${ms(median(grid))}   min ${ms(Math.min(...grid))}` +
      `   (${drawn} cells in the page of 21,000)`,
  );
  console.log(
    `  back end    median ${ms(median(answer))}   min ${ms(Math.min(...answer))}` +
      '   (the answer alone, through the bridge)',
  );
} finally {
  await opened.close();
  await screen.stop();
}
