// The server dialog's test and connect flows: they call the back end and update the stores and
// the activity log; the dialog hands them its values and a sink for its own state.
import { connect, disconnect, testConnection } from '../api/commands';
import {
  credentialAccount,
  CredentialClient,
  credentialFailureText,
  credentialServiceKey,
  isCredentialNotFound,
} from '../api/credentials';
import type { SslMode, TestConnectionResponse } from '../api/types';
import { failureText } from '../failure';
import { appLog } from './ActivityLogStore';
import { useConnectionStore, type NewServerFields } from './ConnectionStore';
import { forgetPassword } from './credentialActions';
import { useNoticeStore } from './NoticeStore';
import { useTabStore } from './TabStore';
import { useTransactionStore } from './TransactionStore';
import type { ConnectionState, ServerConfig } from '../types';

/** The dialog's values as they stood when a flow was started. */
export interface DialogValues {
  name: string;
  host: string;
  /** Null while the field is empty, which connects to the default port. */
  port: number | null;
  username: string;
  password: string;
  database: string;
  sslMode: SslMode;
  savePassword: boolean;
  passwordStored: boolean;
  passwordChanged: boolean;
}

/**
 * The dialog's own state as a flow changes it. A dialog reopened meanwhile gives the flow a sink
 * whose error, result and close do nothing, so a late answer never lands in another dialog.
 */
export interface DialogSink {
  setTesting(flag: boolean): void;
  setConnecting(flag: boolean): void;
  setError(text: string | null): void;
  setTestResult(result: TestConnectionResponse | null): void;
  close(): void;
}

/** The server a dialog session works on: the edited one, or the one its first Connect added. */
export interface DialogTarget {
  editServerId: string | null;
  addedServerId: string | null;
}

export const DEFAULT_PORT = 5432;

/** The values a dialog session starts from: the edited record's, else the new-server defaults. */
export function initialValues(server: ServerConfig | undefined): DialogValues {
  return {
    name: server?.name ?? '',
    host: server?.host ?? 'localhost',
    port: server?.port ?? DEFAULT_PORT,
    username: server?.username ?? 'postgres',
    password: '',
    database: server?.database ?? 'postgres',
    sslMode: server?.sslMode ?? 'prefer',
    savePassword: false,
    passwordStored: server?.hasStoredCredential ?? false,
    passwordChanged: false,
  };
}

const CATEGORY = { category: 'connection' };
export const STORED_PASSWORD_NOT_FOUND = 'Stored password not found. Please enter a new password.';
export const NAME_REQUIRED = 'Please enter a name for this server';

/** Two servers of one name could not be told apart in the tree or over the tabs. */
export function nameTakenText(name: string): string {
  return `A server named "${name.trim()}" already exists. Please choose another name.`;
}

/** Whether a saved server other than the dialog's own has this name (blanks at its ends aside). */
function nameTaken(name: string, target: DialogTarget): boolean {
  const wanted = name.trim();
  const own = [target.editServerId, target.addedServerId];
  return useConnectionStore
    .getState()
    .servers.some((server) => !own.includes(server.id) && server.name.trim() === wanted);
}

class StoredPasswordNotFound extends Error {}

/** The port a flow uses: the typed one, the default for an empty field. */
export function portOf(values: DialogValues): number {
  return values.port ?? DEFAULT_PORT;
}

function savedFields(values: DialogValues): NewServerFields {
  const { name, host, username, database, sslMode } = values;
  return { name, host, port: portOf(values), username, database, sslMode };
}

/**
 * The password to send: the typed one; else, while a stored one stands unchanged and a server is
 * known, the stored one.
 */
async function effectivePassword(
  values: DialogValues,
  serverId: string | null,
): Promise<{ password: string; fromStore: boolean }> {
  if (values.password !== '' || !values.passwordStored || values.passwordChanged || !serverId) {
    return { password: values.password, fromStore: false };
  }
  try {
    return {
      password: await CredentialClient.get(credentialServiceKey(serverId)),
      fromStore: true,
    };
  } catch (failure) {
    if (isCredentialNotFound(failure)) throw new StoredPasswordNotFound();
    throw failure;
  }
}

function failureLog(failure: unknown, started: number) {
  return {
    ...CATEGORY,
    details: failure instanceof Error ? failure.stack : undefined,
    durationMs: Date.now() - started,
  };
}

/** "Test Connection": reports the answer; changes no saved server and no connection state. */
export async function testServer(
  values: DialogValues,
  editServerId: string | null,
  sink: DialogSink,
): Promise<void> {
  const { host, username, database, sslMode } = values;
  const port = portOf(values);
  sink.setTesting(true);
  sink.setError(null);
  sink.setTestResult(null);
  const started = Date.now();
  appLog.info(`Testing connection to ${host}:${port}/${database}`, CATEGORY);
  try {
    const { password } = await effectivePassword(values, editServerId);
    const answer = await testConnection({ host, port, username, password, database, sslMode });
    sink.setTestResult(answer);
    const durationMs = Date.now() - started;
    if (answer.success) {
      appLog.info(`Connection test successful (${answer.latencyMs}ms)`, {
        ...CATEGORY,
        durationMs,
      });
    } else {
      appLog.warning(`Connection test failed: ${answer.error ?? ''}`, { ...CATEGORY, durationMs });
    }
  } catch (failure) {
    if (failure instanceof StoredPasswordNotFound) {
      sink.setError(STORED_PASSWORD_NOT_FOUND);
      appLog.warning('Connection test failed: stored password not found', CATEGORY);
      return;
    }
    const message = failureText(failure, 'Test failed');
    sink.setError(message);
    appLog.error(`Connection test error: ${message}`, failureLog(failure, started));
  } finally {
    sink.setTesting(false);
  }
}

function serverExists(id: string): boolean {
  return useConnectionStore.getState().getServerById(id) !== undefined;
}

/** Whether the fields name another database than the saved record does. */
function pointsElsewhere(saved: ServerConfig, fields: NewServerFields): boolean {
  return (
    saved.host !== fields.host ||
    saved.port !== fields.port ||
    saved.username !== fields.username ||
    saved.database !== fields.database
  );
}

/**
 * An attempt failed. The back end keeps a server's session through a failed connect, so a server
 * that was connected stays connected, on that session; any other shows the reason.
 */
function attemptFailed(id: string, before: ConnectionState | undefined, reason?: string): void {
  const connections = useConnectionStore.getState();
  if (!serverExists(id)) return;
  if (before?.status === 'connected') connections.restoreConnectionState(before);
  else connections.updateConnectionStatus(id, 'error', reason);
}

/**
 * "Connect". A new server is stored once per dialog session, before its first attempt; later
 * attempts in that session reuse it (`target.addedServerId`), as an edit does.
 */
export async function connectServer(
  values: DialogValues,
  target: DialogTarget,
  sink: DialogSink,
): Promise<void> {
  if (values.name.trim() === '') {
    sink.setError(NAME_REQUIRED);
    return;
  }
  if (nameTaken(values.name, target)) {
    sink.setError(nameTakenText(values.name));
    return;
  }
  const { host, username, database, sslMode } = values;
  const port = portOf(values);
  const connections = useConnectionStore.getState();
  const fields = savedFields(values);
  let id = target.editServerId ?? target.addedServerId;
  if (id === null) {
    id = connections.addServer(fields);
    target.addedServerId = id;
  }

  const before = useConnectionStore.getState().connectionStates[id];
  sink.setConnecting(true);
  sink.setError(null);
  connections.updateConnectionStatus(id, 'connecting');
  const started = Date.now();
  appLog.info(`Connecting to ${host}:${port}/${database} as ${username}`, CATEGORY);
  try {
    const { password, fromStore } = await effectivePassword(values, id);
    if (fromStore) appLog.info('Using stored credentials', CATEGORY);
    const answer = await connect({
      host,
      port,
      username,
      password,
      database,
      sslMode,
      serverId: id,
    });

    if (answer.success) {
      // The new session replaced the server's earlier one, whose transaction ended with it.
      useTransactionStore.getState().setTransactionStatus(id, 'idle');
      const stored =
        values.savePassword && values.password !== '' && (await storePassword(id, values));
      if (!serverExists(id)) {
        // Removed while connecting: nothing shows this session, so it is not kept open, and a
        // password just stored for it must not outlive it.
        disconnect(id).catch(() => undefined);
        if (stored) void forgetPassword(id);
        return;
      }
      // Views opened on the earlier database would show the new one's rows under their old titles.
      const saved = connections.getServerById(id);
      if (saved && pointsElsewhere(saved, fields)) useTabStore.getState().closeServerViews(id);
      // The fields this attempt connected with, whatever the password store did.
      connections.updateServer(id, stored ? { ...fields, hasStoredCredential: true } : fields);
      if (stored) appLog.info('Password stored securely', CATEGORY);
      connections.updateConnectionStatus(id, 'connected');
      appLog.info(`Connected to ${values.name} (${host}:${port}/${database})`, {
        ...CATEGORY,
        durationMs: Date.now() - started,
      });
      sink.close();
    } else {
      sink.setError(answer.error ?? 'Connection failed');
      attemptFailed(id, before, answer.error);
      appLog.error(`Connection failed: ${answer.error ?? ''}`, {
        ...CATEGORY,
        durationMs: Date.now() - started,
      });
    }
  } catch (failure) {
    if (failure instanceof StoredPasswordNotFound) {
      sink.setError(STORED_PASSWORD_NOT_FOUND);
      attemptFailed(id, before, 'Stored password not found');
      appLog.warning('Connection failed: stored password not found', CATEGORY);
      return;
    }
    const message = failureText(failure, 'Connection failed');
    sink.setError(message);
    attemptFailed(id, before, message);
    appLog.error(`Connection error: ${message}`, failureLog(failure, started));
  } finally {
    sink.setConnecting(false);
  }
}

/** Hands the typed password to the credential store; true when the store took it. */
async function storePassword(id: string, values: DialogValues): Promise<boolean> {
  try {
    await CredentialClient.store(
      credentialServiceKey(id),
      credentialAccount({ ...values, port: portOf(values) }),
      values.password,
    );
    return true;
  } catch (failure) {
    console.error('Failed to store password:', failure);
    const reason = credentialFailureText(failure);
    appLog.warning('Failed to store password in secure storage', { ...CATEGORY, details: reason });
    // The dialog closes on a connect that worked: a notice says the password was not kept.
    useNoticeStore.getState().show('Password not saved', reason);
    return false;
  }
}
