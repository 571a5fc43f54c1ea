import { useCallback, useRef, useState } from 'react';

/**
 * The layout's part of the query view: whether the history replaces the results (one setting for
 * every query tab), the editor's text setter, through which a history entry goes back in, and
 * the editor's focus, which Escape from the history returns to.
 */
export function useQueryLayoutState() {
  const [historyShown, setHistoryShown] = useState(false);
  const setEditorText = useRef<(text: string) => void>(() => {});
  const focusEditor = useRef<() => void>(() => {});
  const showHistory = useCallback(() => setHistoryShown(true), []);
  const hideHistory = useCallback(() => setHistoryShown(false), []);
  const keepEditorSetter = useCallback((setText: (text: string) => void) => {
    setEditorText.current = setText;
  }, []);
  const keepEditorFocus = useCallback((focus: () => void) => {
    focusEditor.current = focus;
  }, []);
  const leaveHistory = useCallback(() => {
    setHistoryShown(false);
    focusEditor.current();
  }, []);
  const selectFromHistory = useCallback((sql: string) => {
    setEditorText.current(sql);
    setHistoryShown(false);
  }, []);
  return {
    historyShown,
    showHistory,
    hideHistory,
    leaveHistory,
    keepEditorSetter,
    keepEditorFocus,
    selectFromHistory,
  };
}

export type QueryLayoutState = ReturnType<typeof useQueryLayoutState>;
