// A query tab's code editor in the program's own window: build/sondrel under WebKitWebDriver and
// Xvfb (the end-to-end harness), against the server named by SONDREL_PG_*. Each round starts the
// program afresh, connects, and right away opens New Query (the editor library is then still
// loading, as it starts loading at connect); it times the menu click to the first frame whose
// editor shows the document's text, then the same for a second query tab. Beside them: how long
// the part of it spent waiting for the library to finish loading.
//   node bench/editor/window.mjs          (bench/editor.sh starts a server first)
/* global window, document, requestAnimationFrame -- callbacks run in the page */
import { connectThroughDialog, openApp, startDisplay } from '../../e2e/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 5);

// In the page: from the next click on "New Query", the ms until a frame after an editor's drawn
// lines hold `text`.
function armTimer(text) {
  window.__editorTimer = { ms: null, library: 0 };
  document.addEventListener(
    'click',
    (event) => {
      if (!event.target.closest?.('[role="menuitem"]')?.textContent.includes('New Query')) return;
      const start = performance.now();
      const library = () => {
        if (window.monaco) window.__editorTimer.library = performance.now() - start;
        else requestAnimationFrame(library);
      };
      library();
      const check = () => {
        const lines = document.querySelector('.monaco-editor .view-lines');
        if (!lines?.textContent.replace(/\s/g, ' ').includes(text)) {
          return requestAnimationFrame(check);
        }
        requestAnimationFrame(() => (window.__editorTimer.ms = performance.now() - start));
      };
      check();
    },
    { capture: true },
  );
}

async function newQuery(app, server, text) {
  await app.eval(armTimer, text);
  await app.rightClick({ text: server, within: { role: 'tree' } });
  await app.click({ role: 'menuitem', name: 'New Query' });
  await app.waitUntil(() => app.eval(() => window.__editorTimer.ms !== null), 'the editor', {
    timeout: 60_000,
  });
  return app.eval(() => window.__editorTimer);
}

const first = [];
const later = [];
const library = [];
const screen = await startDisplay();
try {
  for (let round = 0; round < ROUNDS; round++) {
    const opened = await openApp({ display: screen.display, testName: 'editor-window-bench' });
    const { app } = opened;
    try {
      const name = app.unique('Bench server');
      await connectThroughDialog(app, name);
      const opening = await newQuery(app, name, 'SELECT * FROM pg_tables');
      first.push(opening.ms);
      library.push(opening.library);
      // Another text in the first tab: the second tab's own text then shows that it was drawn.
      await app.eval(() => window.monaco.editor.getEditors()[0].setValue('SELECT 1 AS other'));
      await app.waitFor({ text: 'SELECT 1 AS other', exact: false });
      later.push((await newQuery(app, name, 'SELECT * FROM pg_tables')).ms);
    } finally {
      await opened.close();
    }
  }
} finally {
  await screen.stop();
}

const ms = (t) => (Number.isNaN(t) ? 'n/a' : `${Math.round(t)} ms`);
const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
const line = (label, values, note) =>
  console.log(
    `  ${label.padEnd(34)} median ${ms(median(values)).padStart(7)}   min ${ms(Math.min(...values)).padStart(7)}${note ? `   ${note}` : ''}`,
  );
console.log(`Query tab's editor, program window (WebKitGTK), ${ROUNDS} fresh starts`);
line('New Query -> first editor drawn', first, `(${first.map(ms).join(', ')})`);
line('New Query -> later tab drawn', later, `(${later.map(ms).join(', ')})`);
line('  of which the library still loading', library);
