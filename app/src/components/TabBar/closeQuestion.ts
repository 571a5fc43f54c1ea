// What closing a tab asks first: unsaved edits would be lost, and a statement under way would be
// cancelled on the server.

export const DIRTY_CLOSE_QUESTION = 'You have unsaved changes. Close anyway?';
const RUNNING_NOTE =
  'A statement is running in this tab; closing the tab cancels it on the server.';

/** The question to ask before a tab closes, or null when it closes at once. */
export function closeQuestion(dirty: boolean, running: boolean): string | null {
  if (!running) return dirty ? DIRTY_CLOSE_QUESTION : null;
  return `${dirty ? 'You have unsaved changes. ' : ''}${RUNNING_NOTE} Close anyway?`;
}
