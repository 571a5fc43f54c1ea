import { vi } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown;

/**
 * Installs a host bridge that answers each command with its handler's value, or rejects with a
 * plain text as the real bridge does (a handler that throws a string, or an unknown command).
 * Returns the spy on `invoke` to read the calls made.
 */
export function installBridge(handlers: Record<string, Handler>) {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    const handler = handlers[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  });
  window.__SONDREL__ = { invoke, closeWindow: vi.fn() };
  return invoke;
}

/** One command sent through the bridge, answered or rejected when the test says so. */
export interface PendingCall {
  command: string;
  args: Record<string, unknown>;
  resolve(answer: unknown): void;
  reject(failure: unknown): void;
}

/**
 * Installs a host bridge on which every command stays open until the test settles it, to let
 * answers arrive in a chosen order. Returns the calls in the order they were sent.
 */
export function installPendingBridge(): PendingCall[] {
  const calls: PendingCall[] = [];
  window.__SONDREL__ = {
    invoke: (command, args = {}) =>
      new Promise((resolve, reject) => calls.push({ command, args, resolve, reject })),
    closeWindow: vi.fn(),
  };
  return calls;
}

/** A call as the command name and the arguments it carried. */
export const sent = (call: PendingCall) => [call.command, call.args];

/** A promise with its resolve and reject at hand, to let answers arrive in a chosen order. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The names of the commands sent, in order. */
export function commandsSent(invoke: ReturnType<typeof installBridge>): string[] {
  return invoke.mock.calls.map(([command]) => command);
}
