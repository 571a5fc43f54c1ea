// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createRequestGate } from './latestRequest';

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
