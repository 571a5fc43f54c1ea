// What the page asks before it drops work: ending a server's session rolls back the transaction
// open on it, and closing the window also drops the text of every query tab not saved.
import type { TransactionStatus } from './api/types';
import { transactionOf } from './stores/TransactionStore';
import type { ServerConfig, TabInfo } from './types';

/** A question for the page's confirmation dialog: one paragraph a line. */
export interface LeaveQuestion {
  title: string;
  lines: string[];
  confirmLabel: string;
}

/** What ends a server's session. */
export type SessionEnd = 'disconnect' | 'reconnect';

const ENDING: Record<SessionEnd, { verb: string; doing: string }> = {
  disconnect: { verb: 'Disconnect', doing: 'Disconnecting' },
  reconnect: { verb: 'Connect', doing: 'Connecting again' },
};

/** The sentence that says what happens to the server's transaction, or null outside one. */
export function rollbackNote(name: string, status: TransactionStatus): string | null {
  switch (status) {
    case 'inTransaction':
      return `The open transaction on "${name}" will be rolled back: what it changed is not committed and will be lost.`;
    case 'failed':
      return `The failed transaction on "${name}" will be rolled back.`;
    default:
      return null;
  }
}

/** The question before a server's session ends, or null when no transaction is at stake. */
export function sessionEndQuestion(
  name: string,
  status: TransactionStatus,
  end: SessionEnd,
): LeaveQuestion | null {
  const note = rollbackNote(name, status);
  if (note === null) return null;
  const { verb, doing } = ENDING[end];
  return {
    title: `${verb} "${name}"?`,
    lines: [`${doing} ends the server's session.`, note],
    confirmLabel: verb,
  };
}

/** The query tabs whose text is not saved anywhere. */
function unsavedQueryTabs(tabs: readonly TabInfo[]): number {
  return tabs.filter((tab) => tab.type === 'query' && tab.isDirty).length;
}

/**
 * The question before the window closes, or null when it may close at once: each saved server
 * whose session is inside a transaction block, and how many query tabs hold unsaved text.
 */
export function windowCloseQuestion(
  servers: readonly ServerConfig[],
  transactions: Readonly<Record<string, TransactionStatus>>,
  tabs: readonly TabInfo[],
): LeaveQuestion | null {
  const lines = servers.flatMap((server) => {
    const note = rollbackNote(server.name, transactionOf({ byServer: transactions }, server.id));
    return note === null ? [] : [note];
  });
  const unsaved = unsavedQueryTabs(tabs);
  if (unsaved > 0) {
    lines.push(
      unsaved === 1
        ? '1 query tab holds unsaved text, which will be lost.'
        : `${unsaved} query tabs hold unsaved text, which will be lost.`,
    );
  }
  if (lines.length === 0) return null;
  return { title: 'Close Sondrel?', lines, confirmLabel: 'Close anyway' };
}
