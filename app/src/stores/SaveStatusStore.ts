import { create } from 'zustand';

export interface SaveStatusState {
  /** Names of the saved stores whose latest change local storage refused. */
  unsaved: string[];
}

/** Which saved stores hold changes that will not survive a restart; memory only. */
export const useSaveStatus = create<SaveStatusState>()(() => ({ unsaved: [] }));

/** Records the outcome of a saved store's write. */
export function noteSaveOutcome(name: string, saved: boolean): void {
  const { unsaved } = useSaveStatus.getState();
  const listed = unsaved.includes(name);
  if (saved && listed) useSaveStatus.setState({ unsaved: unsaved.filter((n) => n !== name) });
  else if (!saved && !listed) useSaveStatus.setState({ unsaved: [...unsaved, name] });
}
