import { useCallback, useRef } from 'react';
import { useQueryRunStore } from '../../stores/QueryRunStore';

/**
 * The layout's part of the query view: the editor's text setter, through which a history entry
 * goes back in, and the editor's focus, which Escape from the history returns to.
 */
export function useQueryLayoutState() {
  const setEditorText = useRef<(text: string) => void>(() => {});
  const focusEditor = useRef<() => void>(() => {});
  const keepEditorSetter = useCallback((setText: (text: string) => void) => {
    setEditorText.current = setText;
  }, []);
  const keepEditorFocus = useCallback((focus: () => void) => {
    focusEditor.current = focus;
  }, []);
  const leaveHistory = useCallback(() => {
    useQueryRunStore.getState().hideHistory();
    focusEditor.current();
  }, []);
  const selectFromHistory = useCallback((sql: string) => {
    setEditorText.current(sql);
    useQueryRunStore.getState().hideHistory();
  }, []);
  return { leaveHistory, keepEditorSetter, keepEditorFocus, selectFromHistory };
}

export type QueryLayoutState = ReturnType<typeof useQueryLayoutState>;
