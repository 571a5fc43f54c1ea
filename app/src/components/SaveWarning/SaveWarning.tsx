import { TriangleAlert } from 'lucide-react';
import { CONNECTIONS_STORAGE_KEY } from '../../stores/ConnectionStore';
import { QUERY_HISTORY_STORAGE_KEY } from '../../stores/QueryHistoryStore';
import { useSaveStatus } from '../../stores/SaveStatusStore';
import classes from './SaveWarning.module.css';

const WHAT: Record<string, string> = {
  [CONNECTIONS_STORAGE_KEY]: 'saved servers',
  [QUERY_HISTORY_STORAGE_KEY]: 'query history',
};

/** A bar that stays while a change to a saved store could not be written to local storage. */
export function SaveWarning() {
  const unsaved = useSaveStatus((s) => s.unsaved);
  if (unsaved.length === 0) return null;
  const what = unsaved.map((name) => WHAT[name] ?? name).join(' and ');
  return (
    <div className={classes.bar} role="alert">
      <TriangleAlert size={14} />
      <span>Local storage is full: changes to the {what} will not survive a restart.</span>
    </div>
  );
}
