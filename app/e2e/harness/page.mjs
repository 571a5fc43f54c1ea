// Functions that run in the page (sent to it as text, so each is self-contained) and the
// description of a locator for failure messages.

// Runs in the page: the first visible element that matches `locator`, or null. Kept self-contained
// because it is sent to the page as text.
export function findInPage(locator, all) {
  const normalize = (text) => (text ?? '').replace(/\s+/g, ' ').trim();
  const visible = (el) => {
    if (!el.getClientRects().length) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const implicitRole = (el) => {
    const tag = el.tagName.toLowerCase();
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'a') return el.hasAttribute('href') ? 'link' : null;
    if (/^h[1-6]$/.test(tag)) return 'heading';
    if (tag === 'textarea') return 'textbox';
    if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    if (tag === 'input') {
      const type = (el.getAttribute('type') ?? 'text').toLowerCase();
      if (['button', 'submit', 'reset', 'image'].includes(type)) return 'button';
      if (type === 'checkbox') return 'checkbox';
      if (type === 'radio') return 'radio';
      if (type === 'range') return 'slider';
      if (type === 'number') return 'spinbutton';
      if (type === 'search') return el.hasAttribute('list') ? 'combobox' : 'searchbox';
      if (type === 'hidden') return null;
      return el.hasAttribute('list') ? 'combobox' : 'textbox';
    }
    const roles = {
      ul: 'list',
      ol: 'list',
      li: 'listitem',
      table: 'table',
      tr: 'row',
      td: 'cell',
      th: 'columnheader',
      dialog: 'dialog',
      nav: 'navigation',
      main: 'main',
      option: 'option',
      img: 'img',
      form: 'form',
      progress: 'progressbar',
      hr: 'separator',
      // A region only with a name; a flow looks for one by its name.
      section: 'region',
    };
    return roles[tag] ?? null;
  };
  const roleOf = (el) => el.getAttribute('role')?.split(' ')[0] || implicitRole(el);
  const nameOf = (el) => {
    const labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      return normalize(
        labelledBy
          .split(' ')
          .map((id) => document.getElementById(id)?.textContent ?? '')
          .join(' '),
      );
    }
    const label = el.getAttribute('aria-label');
    if (label) return normalize(label);
    if (el.labels?.length) {
      // A required field's label ends in an asterisk that is no part of its name.
      return normalize([...el.labels].map((l) => l.textContent).join(' ')).replace(/\s*\*$/, '');
    }
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      return normalize(el.getAttribute('placeholder') ?? el.getAttribute('title') ?? '');
    }
    if (el.tagName === 'IMG') return normalize(el.getAttribute('alt') ?? '');
    return normalize(el.innerText || el.getAttribute('title') || '');
  };
  const matchText = (actual, wanted, exact) =>
    exact === false
      ? actual.toLowerCase().includes(normalize(wanted).toLowerCase())
      : actual === normalize(wanted);

  const search = (loc, scope) => {
    if (typeof loc === 'string') loc = { text: loc };
    let candidates;
    if (loc.css) candidates = [...scope.querySelectorAll(loc.css)];
    else if (loc.label !== undefined) {
      candidates = [...scope.querySelectorAll('[aria-label]')].filter((el) =>
        matchText(normalize(el.getAttribute('aria-label')), loc.label, loc.exact),
      );
    } else if (loc.role) {
      candidates = [...scope.querySelectorAll('*')].filter(
        (el) =>
          roleOf(el) === loc.role &&
          (loc.name === undefined || matchText(nameOf(el), loc.name, loc.exact)),
      );
    } else if (loc.text !== undefined) {
      // The innermost elements whose text matches: a button rather than the toolbar around it.
      // textContent is a cheap first sieve (innerText lays out); blanks and case may differ.
      const squeeze = (text) => text.replace(/\s+/g, '').toLowerCase();
      const wanted = squeeze(loc.text);
      const matching = [...scope.querySelectorAll('*')].filter(
        (el) =>
          !['SCRIPT', 'STYLE', 'HEAD', 'TITLE'].includes(el.tagName) &&
          squeeze(el.textContent).includes(wanted) &&
          matchText(normalize(el.innerText), loc.text, loc.exact),
      );
      candidates = matching.filter(
        (el) => !matching.some((other) => other !== el && el.contains(other)),
      );
    } else {
      throw new Error(`unknown locator ${JSON.stringify(loc)}`);
    }
    return candidates.filter(visible);
  };

  let scopes = [document];
  if (locator && typeof locator === 'object' && locator.within) {
    scopes = search(locator.within, document);
  }
  const found = scopes.flatMap((scope) => search(locator, scope));
  if (all) return found;
  return found[locator?.index ?? 0] ?? null;
}

// Runs in the page. The driver starts a native drag of a draggable element but never drops it (no
// drop or dragend arrives under Xvfb), so such drags are played as the events the page would see,
// one task apart so that the page's state updates land between them.
export async function html5DragInPage(source, target) {
  const dragged = source.closest('[draggable="true"]');
  const dataTransfer = new DataTransfer();
  const pause = () => new Promise((done) => setTimeout(done, 20));
  const fire = async (el, type) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(
      new DragEvent(type, {
        bubbles: true,
        cancelable: true,
        composed: true,
        dataTransfer,
        clientX: r.left + r.width / 2,
        clientY: r.top + r.height / 2,
      }),
    );
    await pause();
  };
  await fire(dragged, 'dragstart');
  await fire(dragged, 'drag');
  await fire(target, 'dragenter');
  await fire(target, 'dragover');
  await fire(target, 'drop');
  await fire(dragged, 'dragend');
}

// Runs in the page: whether the element, something inside it or the field it labels has the focus.
// Runs in the page: from now on (until the next call), remembers the element each mouse press reaches.
export function recordPresses() {
  window.__pressed = [];
  if (window.__recordingPresses) return;
  window.__recordingPresses = true;
  document.addEventListener('mousedown', (event) => window.__pressed.push(event.target), true);
}

// Runs in the page: whether a press recorded since `recordPresses` reached an element matching
// `selector`.
export function pressedWithin(selector) {
  return window.__pressed.some((target) => target.closest(selector));
}

export function holdsFocus(el) {
  const focused = document.activeElement;
  return el === focused || el.contains(focused) || el.control === focused;
}

export function describeLocator(target) {
  if (typeof target === 'string') return JSON.stringify(target);
  const { within, ...rest } = target;
  const self = JSON.stringify(rest);
  return within ? `${self} within ${describeLocator(within)}` : self;
}

// Runs in the page: whether the element's box is where it was two frames ago.
export function isStillInPage(el, done) {
  const box = () => JSON.stringify(el.getBoundingClientRect());
  const before = box();
  requestAnimationFrame(() => requestAnimationFrame(() => done(box() === before)));
}
