// Copying to the clipboard, for every view that copies. A write the web view refuses is reported as
// the page reports its failures: with its reason, in the activity log and in a notice.
import { failureText } from '../failure';
import { appLog } from './ActivityLogStore';
import { useNoticeStore } from './NoticeStore';

const COPY_FAILED = 'Failed to copy to clipboard';

/** Writes the text to the clipboard; resolves whether it got there. */
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    // The web view offers no clipboard outside a secure context.
    if (typeof navigator.clipboard?.writeText !== 'function') {
      throw new Error('Clipboard not available');
    }
    await navigator.clipboard.writeText(text);
    return true;
  } catch (failure) {
    const message = failureText(failure, COPY_FAILED);
    appLog.error(COPY_FAILED, { details: message });
    useNoticeStore.getState().show('Nothing copied', message);
    return false;
  }
}
