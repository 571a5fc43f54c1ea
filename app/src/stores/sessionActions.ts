// What the page does when the back end reports a server's session ended by the server (a restart,
// an idle timeout, a failover): the activity log says it was lost and when it came back, a
// transaction lost with it shows in the error bar of the server's query tabs, and a session that
// could not be opened again shows its server as not connected, with the reason. The command client
// reports every call of a server to the listener registered below; views learn nothing of it.
import { listenToSessions, type SessionLost } from '../api/commands';
import { appLog } from './ActivityLogStore';
import { useConnectionStore } from './ConnectionStore';
import { useQueryRunStore } from './QueryRunStore';
import { useTabStore } from './TabStore';
import { useTransactionStore } from './TransactionStore';

const CATEGORY = { category: 'connection' };

function serverName(serverId: string): string {
  return useConnectionStore.getState().getServerById(serverId)?.name ?? serverId;
}

function isLost(serverId: string): boolean {
  return useConnectionStore.getState().connectionStates[serverId]?.lost === true;
}

function cameBack(serverId: string): void {
  if (isLost(serverId)) useConnectionStore.getState().updateConnectionStatus(serverId, 'connected');
  appLog.info(`Connection to ${serverName(serverId)} restored`, CATEGORY);
}

/**
 * The user's transaction went with the session, whichever call found it gone (a tree read, a table
 * view, a statement): where the user writes statements for the server, its query tabs say so.
 */
function showTransactionLost(serverId: string, message: string): void {
  const runs = useQueryRunStore.getState();
  for (const tab of useTabStore.getState().tabs) {
    if (tab.type === 'query' && tab.serverId === serverId) runs.setMessage(tab.id, message);
  }
}

/**
 * A call of the server met its ended session (or found it still lost). The loss is logged once;
 * while the session cannot be opened again the server is not connected, with the latest reason.
 */
export function sessionLost(serverId: string, loss: SessionLost): void {
  const connections = useConnectionStore.getState();
  if (connections.getServerById(serverId) === undefined) return;
  const wasLost = isLost(serverId);
  // The ended session took its transaction with it; one opened again starts outside any.
  useTransactionStore.getState().setTransactionStatus(serverId, 'idle');
  if (!wasLost)
    appLog.warning(`Connection to ${serverName(serverId)} lost: ${loss.message}`, CATEGORY);
  if (loss.transactionLost === true) showTransactionLost(serverId, loss.message);
  if (loss.reopened) {
    cameBack(serverId);
    return;
  }
  const reason = loss.reopenError ?? loss.message;
  connections.markSessionLost(serverId, reason);
  if (!wasLost) {
    appLog.error(`Reconnecting to ${serverName(serverId)} failed: ${reason}`, CATEGORY);
  }
}

/** A call of the server was answered by its session: a server marked lost is back. */
export function sessionAnswered(serverId: string): void {
  if (isLost(serverId)) cameBack(serverId);
}

listenToSessions({ lost: sessionLost, answered: sessionAnswered });
