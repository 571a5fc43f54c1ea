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
