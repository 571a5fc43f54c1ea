// A textarea in place of the code editor, which cannot run in jsdom. It keeps the parts of the
// editor's contract the page relies on: setValue starts a fresh undo history, edits are undoable
// (Ctrl+Z), every content change reaches onChange, focus() focuses it, and onMount gets an instance
// and a namespace.
import { useEffect, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { vi } from 'vitest';

interface StandInProps {
  defaultValue?: string;
  onChange?(value: string | undefined): void;
  onMount?(instance: unknown, monaco: unknown): void;
}

/** Completion providers registered through the stand-in, and whether they were disposed. */
export const registeredProviders: { language: string; provider: unknown; disposed: boolean }[] = [];

const standInNamespace = {
  languages: {
    CompletionItemKind: { Keyword: 17, Class: 5, Field: 3, Function: 1 },
    registerCompletionItemProvider(language: string, provider: unknown) {
      const entry = { language, provider, disposed: false };
      registeredProviders.push(entry);
      return { dispose: () => (entry.disposed = true) };
    },
  },
};

export function EditorStandIn({ defaultValue = '', onChange, onMount }: StandInProps) {
  const [value, setValue] = useState(defaultValue);
  const undo = useRef<string[]>([]);
  const current = useRef(value);
  const onChangeRef = useRef(onChange);
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    onChangeRef.current = onChange;
  }, [onChange]);

  useEffect(() => {
    const apply = (next: string) => {
      current.current = next;
      setValue(next);
      onChangeRef.current?.(next);
    };
    const blurListeners: (() => void)[] = [];
    const instance = {
      getValue: () => current.current,
      setValue(next: string) {
        undo.current = [];
        apply(next);
      },
      getModel: () => ({ getFullModelRange: () => ({}) }),
      pushUndoStop() {},
      executeEdits(_source: string, edits: { text: string }[]) {
        undo.current.push(current.current);
        apply(edits[0].text);
      },
      undo() {
        const previous = undo.current.pop();
        if (previous !== undefined) apply(previous);
      },
      onDidBlurEditorWidget(listener: () => void) {
        blurListeners.push(listener);
        return { dispose() {} };
      },
      blur: () => blurListeners.forEach((listener) => listener()),
      // Editor commands (closing the completion list among them) act on widgets it does not have.
      trigger() {},
      focus: () => box.current?.focus(),
    };
    instances.push(instance);
    onMount?.(instance, standInNamespace);
    // onMount is taken once, as the real binding does.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const typed = (event: ChangeEvent<HTMLTextAreaElement>) => {
    undo.current.push(current.current);
    current.current = event.target.value;
    setValue(event.target.value);
    onChangeRef.current?.(event.target.value);
  };
  const keyDown = (event: KeyboardEvent) => {
    if (event.key === 'z' && event.ctrlKey) instances.at(-1)?.undo();
  };
  return (
    <textarea
      ref={box}
      aria-label="SQL editor"
      value={value}
      onChange={typed}
      onKeyDown={keyDown}
    />
  );
}

type StandInInstance = { undo(): void; blur(): void };
/** Every editor instance the stand-in made, the latest last. */
export const instances: StandInInstance[] = [];

/** The module mock: `vi.mock('@monaco-editor/react', () => editorModuleStandIn())`. */
export function editorModuleStandIn() {
  const loader = { config: vi.fn(), init: vi.fn(() => new Promise(() => {})) };
  return { default: EditorStandIn, Editor: EditorStandIn, loader };
}
