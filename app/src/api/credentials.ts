import { failureReason } from '../failure';
import { invoke } from './bridge';

/** The fields of a saved server that name its credential. */
export interface CredentialTarget {
  username: string;
  host: string;
  port: number;
  database: string;
}

/** The failure a credential store reports when nothing is stored under a key. */
export interface CredentialNotFound {
  code: 'NOT_FOUND';
  message: string;
}

export function credentialServiceKey(serverId: string): string {
  return `database:postgres:${serverId}`;
}

export function credentialAccount(target: CredentialTarget): string {
  return `${target.username}@${target.host}:${target.port}/${target.database}`;
}

/** Whether a rejected credential call means "no password stored under that key". */
export function isCredentialNotFound(failure: unknown): failure is CredentialNotFound {
  return (
    typeof failure === 'object' &&
    failure !== null &&
    (failure as { code?: unknown }).code === 'NOT_FOUND' &&
    'message' in failure
  );
}

export const CredentialClient = {
  /** Resolves once the secret is stored; the answer itself carries nothing the page needs. */
  async store(serviceKey: string, account: string, secret: string): Promise<void> {
    await invoke('store_credential', { serviceKey, account, secret });
  },

  /** The stored secret; rejects with the store's failure (see `isCredentialNotFound`). */
  async get(serviceKey: string): Promise<string> {
    const answer = await invoke<{ secret: string }>('get_credential', { serviceKey });
    return answer.secret;
  },

  /** Removes whatever is stored under the key; a key with nothing stored is no failure. */
  async remove(serviceKey: string): Promise<void> {
    await invoke('delete_credential', { serviceKey });
  },
};

/** The reason a rejected credential call carries: the store's text, or the message of its object. */
export function credentialFailureText(failure: unknown): string {
  return failureReason(failure) || 'unknown failure';
}
