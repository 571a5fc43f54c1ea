/**
 * The reason a failed call gives: the bridge rejects with the back end's plain text; code of the
 * page throws error objects. Empty when the failure carries no text.
 */
export function failureReason(failure: unknown): string {
  if (typeof failure === 'string') return failure.trim();
  if (failure instanceof Error) return failure.message.trim();
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const { message } = failure as { message: unknown };
    if (typeof message === 'string') return message.trim();
  }
  return '';
}

/**
 * What a failure shows on screen and in the log: the caller's fixed text, then the reason, so a
 * user never has to guess why something did not load ("Failed to load data: relation … does not
 * exist").
 */
export function failureText(failure: unknown, fixed: string): string {
  const reason = failureReason(failure);
  return reason === '' ? fixed : `${fixed}: ${reason}`;
}
