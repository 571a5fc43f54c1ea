// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createNoticeStore } from './NoticeStore';

describe('NoticeStore', () => {
  it('keeps notices in order until each is dismissed', () => {
    const store = createNoticeStore();
    store.getState().show('Password not saved', 'Password store unavailable: no bus');
    store.getState().show('Second', 'two');
    const [first, second] = store.getState().notices;
    expect(first).toMatchObject({ title: 'Password not saved' });
    expect(second.id).not.toBe(first.id);
    store.getState().dismiss(first.id);
    expect(store.getState().notices).toEqual([second]);
  });
});
