/** The script bridge the native host defines before any page script runs. */
export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Closes the window without asking the page again. */
  closeWindow(): void;
}

declare global {
  interface Window {
    __SONDREL__?: HostBridge;
  }
}

/** Text of the rejection when the page runs outside the host (a plain browser). */
export const NO_BRIDGE_ERROR = 'Host bridge not available';

/**
 * Calls a back-end command by name. Resolves with the answer record; rejects with the
 * host's or the back end's plain error text.
 */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__SONDREL__;
  if (!bridge) return Promise.reject(NO_BRIDGE_ERROR);
  return bridge.invoke(command, args) as Promise<T>;
}

/**
 * The event the host sends when the window is asked to close. A listener that cancels it keeps the
 * window open, and must then ask the user itself and call `closeWindow` on consent.
 */
export const CLOSE_REQUEST_EVENT = 'sondrel:close-request';

/** Closes the window now, as the user agreed to; outside the host it does nothing. */
export function closeWindow(): void {
  window.__SONDREL__?.closeWindow();
}
