import { useCallback, useRef, useState } from 'react';

/**
 * The layout's part of the query view: whether the history replaces the results (one setting for
 * every query tab) and the editor's text setter, through which a history entry goes back in.
 */
export function useQueryLayoutState() {
  const [historyShown, setHistoryShown] = useState(false);
  const setEditorText = useRef<(text: string) => void>(() => {});
  const showHistory = useCallback(() => setHistoryShown(true), []);
  const hideHistory = useCallback(() => setHistoryShown(false), []);
  const keepEditorSetter = useCallback((setText: (text: string) => void) => {
    setEditorText.current = setText;
  }, []);
  const selectFromHistory = useCallback((sql: string) => {
    setEditorText.current(sql);
    setHistoryShown(false);
  }, []);
  return { historyShown, showHistory, hideHistory, keepEditorSetter, selectFromHistory };
}

export type QueryLayoutState = ReturnType<typeof useQueryLayoutState>;
