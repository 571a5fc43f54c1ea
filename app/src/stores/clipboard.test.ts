import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAppActivityLog } from './ActivityLogStore';
import { copyToClipboard } from './clipboard';
import { useNoticeStore } from './NoticeStore';

function installClipboard(value: unknown) {
  Object.defineProperty(navigator, 'clipboard', { value, configurable: true });
}

afterEach(() => {
  useAppActivityLog.getState().clearEntries();
  useNoticeStore.setState({ notices: [] });
});

describe('copyToClipboard', () => {
  it('writes the text and reports nothing', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    installClipboard({ writeText });
    expect(await copyToClipboard('SELECT 1')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('SELECT 1');
    expect(useAppActivityLog.getState().entries).toEqual([]);
    expect(useNoticeStore.getState().notices).toEqual([]);
  });

  it.each([
    [
      'a refused write',
      { writeText: () => Promise.reject(new DOMException('Write denied', 'NotAllowedError')) },
      'Failed to copy to clipboard: Write denied',
    ],
    ['no clipboard at all', undefined, 'Failed to copy to clipboard: Clipboard not available'],
  ])('reports %s with its reason in the log and a notice', async (_, clipboard, reason) => {
    installClipboard(clipboard);
    expect(await copyToClipboard('SELECT 1')).toBe(false);
    expect(useAppActivityLog.getState().entries).toMatchObject([
      { level: 'error', message: 'Failed to copy to clipboard', details: reason },
    ]);
    expect(useNoticeStore.getState().notices).toMatchObject([
      { title: 'Nothing copied', message: reason },
    ]);
  });
});
