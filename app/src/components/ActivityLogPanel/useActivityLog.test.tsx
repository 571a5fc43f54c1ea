import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createActivityLogStore } from '../../stores/ActivityLogStore';
import { useActivityLog, useActivityLogWriter } from './useActivityLog';

describe('activity log hooks', () => {
  it('a writer is not drawn again by the entries it writes; a reader is', () => {
    const store = createActivityLogStore('sondrel');
    let writerRenders = 0;
    let readerRenders = 0;
    const writer = renderHook(() => {
      writerRenders += 1;
      return useActivityLogWriter(store);
    });
    const reader = renderHook(() => {
      readerRenders += 1;
      return useActivityLog(store);
    });
    const [writersBefore, readersBefore] = [writerRenders, readerRenders];
    act(() => {
      writer.result.current.info('Connected', { category: 'connection', durationMs: 12 });
      writer.result.current.error('Failed', { details: 'why' });
    });
    expect(writerRenders).toBe(writersBefore);
    expect(readerRenders).toBeGreaterThan(readersBefore);
    expect(reader.result.current.entries).toMatchObject([
      { level: 'info', message: 'Connected', category: 'connection', durationMs: 12 },
      { level: 'error', message: 'Failed', details: 'why' },
    ]);
    const { info } = writer.result.current;
    writer.rerender();
    expect(writer.result.current.info).toBe(info);
  });
});
