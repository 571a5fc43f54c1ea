// Steps that several flows share.

const DIALOG_DEFAULTS = { Username: 'postgres', Database: 'postgres' };

/** Adds the test server under `name` through the server dialog and connects it. */
export async function connectServer(app, name) {
  const { host, port, user, password, database } = app.server;
  await app.click({ label: 'Add Server' });
  // Typing starts once the dialog has taken the focus, or its focus trap could move it mid-word.
  await app.waitUntil(
    () => app.eval(() => !!document.activeElement?.closest('[role="dialog"]')),
    'the server dialog takes the focus',
  );
  const fields = [
    ['Connection Name', name],
    ['Host', host],
    ['Port', String(port)],
    ['Username', user],
    ['Password', password],
    ['Database', database],
  ];
  for (const [label, value] of fields) {
    if (DIALOG_DEFAULTS[label] !== value) await app.fill({ role: 'textbox', name: label }, value);
  }
  await app.click({ role: 'button', name: 'Connect' });
  // A connect hashes the password (SCRAM), which a busy machine makes slow.
  await app.waitGone({ role: 'dialog' }, { timeout: 30_000 });
}
