import { CredentialClient, credentialFailureText, credentialServiceKey } from '../api/credentials';
import { appLog } from './ActivityLogStore';

/**
 * Removes the password stored for a server that is going away: a secret must not outlive the
 * record it belongs to. Nothing waits for it; a failure is logged as a warning.
 */
export async function forgetPassword(serverId: string): Promise<void> {
  try {
    await CredentialClient.remove(credentialServiceKey(serverId));
  } catch (failure) {
    appLog.warning('Failed to remove the stored password', {
      category: 'connection',
      details: credentialFailureText(failure),
    });
  }
}
