// Answers of the back end arrive in any order. Whatever loads one thing at a time runs each
// call through a gate, which hands an outcome on only while no later call has started, so a late
// answer of an earlier request can neither show nor end the loading of the current one.

export interface RequestGate {
  /**
   * Starts a request for `call` and hands its answer or failure on only while no later
   * request has started.
   */
  run<T>(
    call: Promise<T>,
    onAnswer: (answer: T) => void,
    onFailure: (failure: unknown) => void,
  ): void;
  /** Drops the outcome of every call under way, e.g. when the view goes away. */
  close(): void;
}

export function createRequestGate(): RequestGate {
  let latest = 0;
  return {
    run(call, onAnswer, onFailure) {
      latest += 1;
      const mine = latest;
      call.then(
        (answer) => mine === latest && onAnswer(answer),
        (failure: unknown) => mine === latest && onFailure(failure),
      );
    },
    close() {
      latest += 1;
    },
  };
}

/** Stands for one request of a keyed gate. */
export interface RequestTicket {
  key: string;
  group: string;
  request: number;
}

/**
 * The same rule for many things loading side by side (the tree's nodes): a request's outcome
 * counts while no later request began for its key and its group (a server) has not been closed
 * since.
 */
export interface KeyedRequestGate {
  begin(key: string, group: string): RequestTicket;
  isCurrent(ticket: RequestTicket): boolean;
  /** Drops every request under way in the group. */
  closeGroup(group: string): void;
}

export function createKeyedRequestGate(): KeyedRequestGate {
  // Request numbers never repeat, so forgetting a group's entries is enough to drop its tickets.
  const latest = new Map<string, Map<string, number>>();
  let requests = 0;
  return {
    begin(key, group) {
      requests += 1;
      const keys = latest.get(group) ?? new Map<string, number>();
      latest.set(group, keys.set(key, requests));
      return { key, group, request: requests };
    },
    isCurrent: ({ key, group, request }) => latest.get(group)?.get(key) === request,
    closeGroup(group) {
      latest.delete(group);
    },
  };
}
