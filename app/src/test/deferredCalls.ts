import type { MockInstance } from 'vitest';

/** One call of a mocked command, answered or rejected when the test says so. */
export interface PendingCall {
  command: string;
  args: unknown[];
  resolve(answer: unknown): void;
  reject(failure: unknown): void;
}

/**
 * Makes each mocked command return a promise that stays open until the test settles it, and
 * records the calls of all of them in one list, in call order.
 */
export function deferCalls(
  mocks: Record<string, MockInstance<(...args: never[]) => Promise<unknown>>>,
): PendingCall[] {
  const calls: PendingCall[] = [];
  for (const [command, mock] of Object.entries(mocks)) {
    mock.mockImplementation(
      (...args: unknown[]) =>
        new Promise((resolve, reject) => calls.push({ command, args, resolve, reject })),
    );
  }
  return calls;
}
