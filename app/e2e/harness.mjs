// Drives the real program window: build/sondrel started by WebKitGTK's own WebDriver server
// (WebKitWebDriver) under Xvfb, through webdriverio, against the throwaway PostgreSQL of `make test`.
//
// Writing a flow
//   A suite is a file app/e2e/<area>.mjs that exports `tests = [{ name, run(app) }]` and is listed
//   in SUITES in run.mjs. Each test gets a freshly started program with empty local storage, its own
//   HOME (so an empty Downloads folder) and XDG data and cache folders. `run(app)` throws to fail.
//
//   Locators (the `target` of the helpers below) find the first visible element that matches:
//     'Add Server'                        visible text: the element whose whole text is this
//     { text: 'Add', exact: false }       visible text that contains this
//     { role: 'button', name: 'Save' }    ARIA role (explicit or implicit) and accessible name
//     { label: 'Close tab' }              aria-label
//     { css: '.monaco-editor textarea' }  CSS selector
//   Any locator may add `within: <locator>` (search inside that element) and `index: n` (the n-th
//   match, from 0).
//
//   The `app` handle:
//     app.browser                     the webdriverio browser (W3C classic; no BiDi here)
//     app.server                      { host, port, user, password, database } of the test server
//     app.dirs                        this program's { home, data, cache, config } folders (downloads
//                                     land in join(app.dirs.home, 'Downloads'))
//     app.sql(text, database?)        runs SQL on the test server (psql), in its test database
//                                     unless another is named; resolves with the rows as arrays of
//                                     texts (null for NULL)
//     app.unique(base)                a name no other flow of this run uses (for fixtures)
//     app.find(target)                waits for the element; resolves with a webdriverio element
//     app.findAll(target)             every visible match now (no wait)
//     app.exists(target)              whether it is there now (no wait)
//     app.waitFor(target) / app.waitGone(target)
//     app.waitForText(text) / app.waitForNoText(text)   anywhere in the page's visible text
//     app.waitUntil(fn, message)      polls an async node-side condition until it is truthy
//     app.click(target) / app.doubleClick(target) / app.hover(target)
//     app.resize(width, height)       sets the window's size (at 0, 0) and waits until the page has it
//     app.pressAt({ x, y }, selector)  presses the left button at a point of the window, so whatever
//                                     lies over that point takes the press (a scroll bar among
//                                     them); resolves with whether the page saw it reach an element
//                                     that matches the CSS selector
//     app.rightClick(target)          presses the right button (the context menu opens) and
//                                     releases without a second, left click
//     app.drag(source, target)        drags from one element's centre to another's: with the mouse,
//                                     or, for a draggable element, as the HTML drag-and-drop events
//                                     (the driver never completes a native drop)
//     app.type(text)                  types into the focused element (upper case and shifted
//                                     symbols are sent with Shift held, which this driver needs)
//     app.fill(target, text)          clicks the field, selects what it holds and types over it;
//                                     fails if a form field then holds anything else
//     app.keys(...names)              one chord: app.keys('Control', 'Enter'); app.keys('Escape')
//     app.tabUntil(fn, message)       presses Tab until fn, run in the page, is truthy (at most 20
//                                     presses): reaching a control from the keyboard alone
//     app.text(target)                the element's visible text
//     app.pageText()                  the whole page's visible text
//     app.clipboard()                 the text on the clipboard (what the page copied)
//     app.acceptDialog() / app.dismissDialog()   answers the browser's own confirm (or alert)
//                                     dialog once it is open; resolves with its text
//     app.eval(fn, ...args)           runs fn in the page (may return a promise)
//     app.invoke(command, args)       calls the host bridge from the page: { ok } or { err, type }
//     app.screenshot(name)            saves build/e2e-artifacts/<test>/<name>.png; resolves with the path
//     app.restart()                   ends the program and starts it again on the same data folders
//     app.newProfile()                resolves with the empty data folders of another profile
//     app.launch(dirs = app.dirs)     starts the program itself as a user's launch does (no driver)
//                                     on this flow's display with those data folders; returns
//                                     { child, output (lines), ended (resolves with { code, signal,
//                                     ms } at its exit) }; a copy still running ends with the flow
//     app.requestClose()              asks the window to close as its title bar's button does (the
//                                     window manager's close request)
//     app.running()                   whether the program the driver started still runs
//     app.output()                    what the program has written to stdout and stderr so far (with
//                                     --automation the page's console goes there too)
//     app.pageErrors()                the page's console errors and uncaught exceptions so far
//   ownServer()                       a PostgreSQL of the flow's own, for flows that stop and start
//                                     it: { server, stop(), start(), remove() }; pass `server` to
//                                     connectThroughDialog(app, name, server)
//   Waits poll every 50 ms and fail after 15 s (pass { timeout } as the last argument to change it)
//   with a message that names what was missing and shows the start of the page's text.
//
// Where things live (this file is only the entry): harness/session.mjs starts one program per flow
// and builds the `app` handle; harness/actions.mjs holds what a user does; harness/page.mjs the
// functions that run in the page; harness/fixtures.mjs the test server, SQL and the dialog connect;
// harness/processes.mjs Xvfb, WebKitWebDriver and the clean-up of process trees; harness/wait.mjs
// the polling every wait uses.
export { describeLocator } from './harness/page.mjs';
export { typingActions } from './harness/actions.mjs';
export {
  connectThroughDialog,
  keyringSecret,
  ownServer,
  requireEnv,
  runSql,
  testServer,
} from './harness/fixtures.mjs';
export { startDisplay } from './harness/processes.mjs';
export { ARTIFACTS, PROGRAM, ROOT, openApp, settleCleanups } from './harness/session.mjs';
export { WAIT_MS } from './harness/wait.mjs';
