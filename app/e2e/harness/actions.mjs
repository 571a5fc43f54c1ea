// What a user does: find, wait, click, type, drag, answer dialogs; all through the `app` handle's
// current browser session (a restart replaces it).
import {
  describeLocator,
  findInPage,
  holdsFocus,
  html5DragInPage,
  isStillInPage,
  pressedWithin,
  recordPresses,
} from './page.mjs';
import { pollUntil, waitOptions } from './wait.mjs';

const SHIFTED = {
  '~': '`',
  '!': '1',
  '@': '2',
  '#': '3',
  $: '4',
  '%': '5',
  '^': '6',
  '&': '7',
  '*': '8',
  '(': '9',
  ')': '0',
  _: '-',
  '+': '=',
  '{': '[',
  '}': ']',
  '|': '\\',
  ':': ';',
  '"': "'",
  '<': ',',
  '>': '.',
  '?': '/',
};
const KEY = {
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Meta: '\uE03D',
  Enter: '\uE007',
  Escape: '\uE00C',
  Tab: '\uE004',
  Backspace: '\uE003',
  Delete: '\uE017',
  Space: ' ',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
  ArrowLeft: '\uE012',
  ArrowRight: '\uE014',
  Home: '\uE011',
  End: '\uE010',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  F1: '\uE031',
  F2: '\uE032',
  F5: '\uE035',
  F10: '\uE03A',
  F12: '\uE03C',
};

/** Key actions that type `text`; shifted characters are sent as their base key with Shift held. */
export function typingActions(text) {
  const actions = [];
  for (const char of text) {
    const base = SHIFTED[char] ?? (/^[A-Z]$/.test(char) ? char.toLowerCase() : null);
    const key = char === '\n' ? KEY.Enter : char === '\t' ? KEY.Tab : (base ?? char);
    if (base) actions.push({ type: 'keyDown', value: KEY.Shift });
    actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    if (base) actions.push({ type: 'keyUp', value: KEY.Shift });
  }
  return actions;
}

function keyValue(name) {
  if (KEY[name]) return KEY[name];
  if ([...name].length === 1) return name;
  throw new Error(`unknown key ${name}; known: ${Object.keys(KEY).join(', ')} or one character`);
}

/** The user actions of the `app` handle (see harness.mjs); `app.browser` is read at each call. */
export function userActions(app) {
  const find = async (target, ...rest) => {
    const timeout = waitOptions(rest);
    const ref = await pollUntil(
      () => app.browser.execute(findInPage, target, false),
      timeout,
      async () =>
        `no element for ${describeLocator(target)}; the page shows: ${(await pageText()).slice(0, 400)}`,
    );
    return app.browser.$(ref);
  };
  const pageText = () =>
    app.browser
      .execute(() => document.body?.innerText ?? '')
      .catch((e) => `(unreadable: ${e.message})`);
  const centre = async (element) => {
    const rect = await app.browser.execute((el) => {
      el.scrollIntoView({ block: 'center', inline: 'center' });
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }, element);
    return rect;
  };
  // When the last double click ended (ms): see doubleClick.
  let lastDoubleClick = 0;
  const pointer = (actions) =>
    app.browser.performActions([
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions },
    ]);
  // Waits for the browser's own confirm or alert dialog, answers it, resolves with its text.
  const answerDialog = async (answer, rest) => {
    const { text } = await pollUntil(
      () => app.browser.getAlertText().then((shown) => ({ text: shown })),
      waitOptions(rest),
      () => 'no confirm or alert dialog',
    );
    await answer();
    return text;
  };

  return {
    find,
    async findAll(target) {
      const refs = await app.browser.execute(findInPage, target, true);
      return Promise.all(refs.map((ref) => app.browser.$(ref)));
    },
    async exists(target) {
      return (await app.browser.execute(findInPage, target, false)) !== null;
    },
    async waitFor(target, ...rest) {
      await find(target, ...rest);
    },
    async waitGone(target, ...rest) {
      await pollUntil(
        async () => (await app.browser.execute(findInPage, target, false)) === null,
        waitOptions(rest),
        () => `${describeLocator(target)} is still shown`,
      );
    },
    async waitForText(text, ...rest) {
      await pollUntil(
        async () => (await pageText()).includes(text),
        waitOptions(rest),
        async () =>
          `no text ${JSON.stringify(text)}; the page shows: ${(await pageText()).slice(0, 400)}`,
      );
    },
    async waitForNoText(text, ...rest) {
      await pollUntil(
        async () => !(await pageText()).includes(text),
        waitOptions(rest),
        () => `the text ${JSON.stringify(text)} is still shown`,
      );
    },
    async waitUntil(probe, message = 'condition', ...rest) {
      return pollUntil(probe, waitOptions(rest), () => `not true: ${message}`);
    },
    async click(target) {
      const element = await find(target);
      // A control inside an opening dialog or menu still moves; a click computed mid-animation misses it.
      await pollUntil(
        () => app.browser.executeAsync(isStillInPage, element),
        waitOptions([]),
        () => `${describeLocator(target)} never stopped moving`,
      );
      await element.click();
    },
    async doubleClick(target) {
      // Presses at one spot within the desktop's double-click time (GTK: 400 ms) count on as a
      // third and fourth click, and no double click is reported: the tree brings each row it
      // opens to the same spot, so let that time pass first.
      await new Promise((done) =>
        setTimeout(done, Math.max(0, lastDoubleClick + 450 - Date.now())),
      );
      const { x, y } = await centre(await find(target));
      await pointer([
        { type: 'pointerMove', origin: 'viewport', x, y },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ]);
      await app.browser.releaseActions();
      lastDoubleClick = Date.now();
    },
    async resize(width, height) {
      await app.browser.setWindowRect(0, 0, width, height);
      await pollUntil(
        () =>
          app.browser.execute(
            (w, h) => window.innerWidth === w && window.innerHeight === h,
            width,
            height,
          ),
        waitOptions([]),
        () => `the page never took the size ${width}×${height}`,
      );
    },
    async pressAt({ x, y }, selector) {
      await app.browser.execute(recordPresses);
      await pointer([
        { type: 'pointerMove', origin: 'viewport', x, y },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ]);
      await app.browser.releaseActions();
      return app.browser.execute(pressedWithin, selector);
    },
    async hover(target) {
      const { x, y } = await centre(await find(target));
      await pointer([{ type: 'pointerMove', origin: 'viewport', x, y }]);
    },
    async rightClick(target) {
      const { x, y } = await centre(await find(target));
      // This driver reports every release as the left button: press right and let Release Actions
      // lift it, so no stray left click follows the context menu.
      await pointer([
        { type: 'pointerMove', origin: 'viewport', x, y },
        { type: 'pointerDown', button: 2 },
      ]);
      await app.browser.releaseActions();
    },
    async drag(source, target, { steps = 8 } = {}) {
      const sourceElement = await find(source);
      const targetElement = await find(target);
      if (await app.browser.execute((el) => !!el.closest('[draggable="true"]'), sourceElement)) {
        await app.browser.execute(html5DragInPage, sourceElement, targetElement);
        return;
      }
      const from = await centre(sourceElement);
      const to = await centre(targetElement);
      const moves = [];
      for (let i = 1; i <= steps; i++) {
        moves.push({
          type: 'pointerMove',
          origin: 'viewport',
          duration: 20,
          x: Math.round(from.x + ((to.x - from.x) * i) / steps),
          y: Math.round(from.y + ((to.y - from.y) * i) / steps),
        });
      }
      await pointer([
        { type: 'pointerMove', origin: 'viewport', ...from },
        { type: 'pointerDown', button: 0 },
        { type: 'pause', duration: 50 },
        ...moves,
        { type: 'pointerUp', button: 0 },
      ]);
      await app.browser.releaseActions();
    },
    async type(text) {
      await app.browser.performActions([
        { type: 'key', id: 'keyboard', actions: typingActions(text) },
      ]);
      await app.browser.releaseActions();
    },
    async fill(target, text) {
      // On a busy machine the keys can arrive before the click has moved the focus, or the focus can
      // move on meanwhile: type only once the field has it, check a form field's value afterwards,
      // and click again when either fails.
      let problem;
      for (let attempt = 1; attempt <= 3; attempt++) {
        const element = await find(target);
        await element.click();
        const focused = await pollUntil(
          () => app.browser.execute(holdsFocus, element),
          2000,
          () => 'no focus',
        ).catch(() => false);
        if (!focused) {
          problem = 'did not take the focus';
          continue;
        }
        await app.keys('Control', 'a');
        if (text === '') await app.keys('Backspace');
        else await app.type(text);
        const value = await app.browser.execute((el) => ('value' in el ? el.value : null), element);
        if (value === null || value === text) return;
        problem = `holds ${JSON.stringify(value)} after typing ${JSON.stringify(text)}`;
      }
      throw new Error(`${describeLocator(target)} ${problem}`);
    },
    async keys(...names) {
      const values = names.map(keyValue);
      const actions = [
        ...values.map((value) => ({ type: 'keyDown', value })),
        ...values.reverse().map((value) => ({ type: 'keyUp', value })),
      ];
      await app.browser.performActions([{ type: 'key', id: 'keyboard', actions }]);
      await app.browser.releaseActions();
    },
    async tabUntil(probe, message = 'the focus', presses = 20) {
      for (let pressed = 0; pressed < presses; pressed++) {
        if (await app.browser.execute(probe)) return;
        await app.keys('Tab');
      }
      if (!(await app.browser.execute(probe))) {
        throw new Error(`${presses} presses of Tab never brought ${message}`);
      }
    },
    async text(target) {
      return app.browser.execute((el) => el.innerText, await find(target));
    },
    pageText,
    acceptDialog(...rest) {
      return answerDialog(() => app.browser.acceptAlert(), rest);
    },
    dismissDialog(...rest) {
      return answerDialog(() => app.browser.dismissAlert(), rest);
    },
    clipboard() {
      return app.browser.execute(() => navigator.clipboard.readText());
    },
    eval(fn, ...args) {
      return app.browser.execute(fn, ...args);
    },
    invoke(command, args) {
      return app.browser.execute(
        (c, a) =>
          window.__SONDREL__.invoke(c, a).then(
            (ok) => ({ ok }),
            (err) => ({ err, type: typeof err }),
          ),
        command,
        args,
      );
    },
  };
}
