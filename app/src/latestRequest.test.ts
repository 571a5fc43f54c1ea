// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createKeyedRequestGate, createRequestGate } from './latestRequest';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('createRequestGate', () => {
  it('hands on only the outcome of the latest call, whatever order they arrive in', async () => {
    const gate = createRequestGate();
    const onAnswer = vi.fn();
    const onFailure = vi.fn();
    const first = deferred<string>();
    const second = deferred<string>();
    gate.run(first.promise, onAnswer, onFailure);
    gate.run(second.promise, onAnswer, onFailure);
    second.resolve('second');
    first.reject('first failed late');
    await flush();
    expect(onAnswer.mock.calls).toEqual([['second']]);
    expect(onFailure).not.toHaveBeenCalled();
  });

  it('drops everything under way once closed', async () => {
    const gate = createRequestGate();
    const onFailure = vi.fn();
    const call = deferred<string>();
    gate.run(call.promise, vi.fn(), onFailure);
    gate.close();
    call.reject('gone');
    await flush();
    expect(onFailure).not.toHaveBeenCalled();
  });
});

describe('createKeyedRequestGate', () => {
  it('keeps the latest request of each key, until its group is closed', () => {
    const gate = createKeyedRequestGate();
    const first = gate.begin('orders', 'a');
    const second = gate.begin('orders', 'a');
    const sameKeyOtherGroup = gate.begin('orders', 'b');
    const otherKey = gate.begin('items', 'a');
    const current = () =>
      [first, second, sameKeyOtherGroup, otherKey].map((ticket) => gate.isCurrent(ticket));
    expect(current()).toEqual([false, true, true, true]);

    gate.closeGroup('a');
    expect(current()).toEqual([false, false, true, false]);
    // A request begun after the close counts again; the closed ones stay dropped.
    expect(gate.isCurrent(gate.begin('orders', 'a'))).toBe(true);
    expect(current()).toEqual([false, false, true, false]);
  });
});
