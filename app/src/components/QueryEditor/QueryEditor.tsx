import Editor, { type OnMount } from '@monaco-editor/react';
import { Group, Text } from '@mantine/core';
import { History, Play, RefreshCw, Sparkles, Square } from 'lucide-react';
import type { editor, IDisposable } from 'monaco-editor';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { SqlCompletionProvider } from '../../completion';
import { formatMinutesAgo } from '../../format';
import { Button } from '../../kit';
import { useQueryStore } from '../../stores/QueryStore';
import { cancelTabRuns, runInTab, runOf, useQueryRunStore } from '../../stores/QueryRunStore';
import {
  useSchemaCacheStore,
  useSchemaCacheTarget,
  type ConnectionInfo,
} from '../../stores/SchemaCacheStore';
import { useTabStore } from '../../stores/TabStore';
import { TransactionBadge } from '../TransactionBadge/TransactionBadge';
import { formatSql } from './formatSql';
import classes from './QueryEditor.module.css';

export const DEFAULT_QUERY_TEXT = 'SELECT * FROM pg_tables LIMIT 100;';
/** Typing pauses this long before the text goes to its document. */
export const WRITE_BACK_DELAY_MS = 300;

export interface QueryEditorProps {
  /** The query tab the editor is drawn for. */
  tabId: string;
  serverId: string;
  queryId: string;
  connectionInfo?: ConnectionInfo;
  onHistoryClick(): void;
}

const EDITOR_OPTIONS: editor.IStandaloneEditorConstructionOptions = {
  minimap: { enabled: false },
  fontSize: 14,
  lineNumbers: 'on',
  scrollBeyondLastLine: false,
  wordWrap: 'on',
  automaticLayout: true,
  tabSize: 2,
  padding: { top: 10 },
  suggestOnTriggerCharacters: true,
  quickSuggestions: { other: true, comments: false, strings: false },
  acceptSuggestionOnEnter: 'on',
  tabCompletion: 'on',
};

/** A text on its way to the document (and tab) it was typed for. */
interface PendingWrite {
  serverId: string;
  queryId: string;
  tabId: string;
  text: string;
  baseline: string;
}

function documentText(serverId: string, queryId: string): string {
  return useQueryStore.getState().getQuery(serverId, queryId)?.text || DEFAULT_QUERY_TEXT;
}

/** Worked out at each draw; nothing redraws it on a timer. */
function cacheAge(lastRefreshed: Date): string {
  return formatMinutesAgo(Date.now() - lastRefreshed.getTime());
}

function isRunKey(event: KeyboardEvent) {
  return event.key === 'Enter' && (event.ctrlKey || event.metaKey);
}

function isFormatKey(event: KeyboardEvent) {
  return event.altKey && event.shiftKey && event.key.toUpperCase() === 'F';
}

/** The upper half of a query tab: toolbar, code editor and error bar. */
export function QueryEditor({
  tabId,
  serverId,
  queryId,
  connectionInfo,
  onHistoryClick,
}: QueryEditorProps) {
  const schemaLoading = useSchemaCacheStore((s) => s.isLoading);
  const lastRefreshed = useSchemaCacheStore((s) => s.lastRefreshed);
  const [text, setText] = useState(DEFAULT_QUERY_TEXT);
  const running = useQueryRunStore((s) => runOf(s, tabId).running.length > 0);
  const errorText = useQueryRunStore((s) => runOf(s, tabId).message);
  const request = useQueryRunStore((s) => runOf(s, tabId).editorRequest);

  const editorRef = useRef<editor.IStandaloneCodeEditor | null>(null);
  // The code editor loads after the first draw: a request made before then waits for it.
  const [mounted, setMounted] = useState(false);
  const completionRef = useRef<IDisposable | null>(null);
  const textRef = useRef(DEFAULT_QUERY_TEXT);
  const targetRef = useRef<Omit<PendingWrite, 'text'>>({ serverId, queryId, tabId, baseline: '' });
  const pendingRef = useRef<PendingWrite | null>(null);
  const timerRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const flush = useCallback(() => {
    clearTimeout(timerRef.current);
    const write = pendingRef.current;
    pendingRef.current = null;
    if (!write) return;
    useQueryStore.getState().updateQueryText(write.serverId, write.queryId, write.text);
    if (write.text !== write.baseline) useTabStore.getState().setDirty(write.tabId, true);
  }, []);

  const scheduleWrite = useCallback(
    (next: string) => {
      pendingRef.current = { ...targetRef.current, text: next };
      clearTimeout(timerRef.current);
      timerRef.current = setTimeout(flush, WRITE_BACK_DELAY_MS);
    },
    [flush],
  );

  // Loads the document; the write pending for the previous one goes to that one first.
  useEffect(() => {
    const loaded = documentText(serverId, queryId);
    targetRef.current = { serverId, queryId, tabId, baseline: loaded };
    textRef.current = loaded;
    // The text is taken from the document store whenever the editor is pointed at another one.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setText(loaded);
    // setValue starts a fresh undo history: undo must never bring back another document's text.
    editorRef.current?.setValue(loaded);
    scheduleWrite(loaded);
    return flush;
  }, [serverId, queryId, tabId, scheduleWrite, flush]);

  const handleChange = useCallback(
    (value: string | undefined) => {
      const next = value ?? '';
      if (next === textRef.current) return;
      textRef.current = next;
      setText(next);
      scheduleWrite(next);
    },
    [scheduleWrite],
  );

  /** Replaces the whole text as one edit that undo takes back. */
  const replaceText = useCallback(
    (next: string) => {
      const instance = editorRef.current;
      const model = instance?.getModel();
      if (!instance || !model) return handleChange(next);
      instance.pushUndoStop();
      instance.executeEdits('sondrel', [{ range: model.getFullModelRange(), text: next }]);
      instance.pushUndoStop();
    },
    [handleChange],
  );

  // The focus, and the statement chosen in the history when there is one.
  useEffect(() => {
    if (!request || !mounted) return;
    useQueryRunStore.getState().takeEditorRequest(tabId);
    if (request.text !== undefined) replaceText(request.text);
    editorRef.current?.focus();
  }, [request, mounted, tabId, replaceText]);

  useSchemaCacheTarget(serverId, connectionInfo);

  useEffect(
    () => () => {
      completionRef.current?.dispose();
      completionRef.current = null;
      editorRef.current = null;
    },
    [],
  );

  const handleMount = useCallback<OnMount>(
    (instance, monaco) => {
      editorRef.current = instance;
      setMounted(true);
      if (instance.getValue() !== textRef.current) instance.setValue(textRef.current);
      // A click anywhere else (the tab strip's close button among them) sees the text written.
      instance.onDidBlurEditorWidget(flush);
      completionRef.current?.dispose();
      completionRef.current = monaco.languages.registerCompletionItemProvider(
        'sql',
        new SqlCompletionProvider(monaco),
      );
    },
    [flush],
  );

  const run = useCallback(async () => {
    const current = textRef.current;
    if (current.trim() === '') return;
    // Ctrl+Enter leaves the focus in the editor, which keeps an open completion list over the results.
    editorRef.current?.trigger('run', 'hideSuggestWidget', null);
    await runInTab({ text: current, serverId, connectionInfo, tabId });
  }, [serverId, connectionInfo, tabId]);

  const cancel = useCallback(() => cancelTabRuns(tabId), [tabId]);

  const format = useCallback(() => {
    const result = formatSql(textRef.current);
    const { setMessage } = useQueryRunStore.getState();
    if (!result.success) {
      setMessage(tabId, `Format error: ${result.error}`);
      return;
    }
    if (result.formatted === '') return;
    replaceText(result.formatted);
    setMessage(tabId, null);
  }, [replaceText, tabId]);

  // Capture phase: the code editor handles Ctrl+Enter itself and stops the event.
  const handleKeyDownCapture = (event: KeyboardEvent) => {
    if (isRunKey(event)) {
      event.preventDefault();
      event.stopPropagation();
      void run();
    } else if (isFormatKey(event)) {
      event.preventDefault();
      event.stopPropagation();
      format();
    }
  };

  const empty = text.trim() === '';
  return (
    <div className={classes.editor} onKeyDownCapture={handleKeyDownCapture}>
      <Group className={classes.toolbar} gap="xs">
        {running ? (
          <Button variant="secondary" size="sm" icon={<Square size={14} />} onClick={cancel}>
            Cancel
          </Button>
        ) : (
          <Button
            variant="primary"
            size="sm"
            icon={<Play size={14} />}
            disabled={empty}
            onClick={() => void run()}
          >
            Run
          </Button>
        )}
        <Button
          variant="secondary"
          size="sm"
          icon={<RefreshCw size={14} />}
          title="Refresh database schema for autocomplete"
          loading={schemaLoading}
          disabled={schemaLoading}
          onClick={() => void useSchemaCacheStore.getState().refreshSchema()}
        >
          Refresh Schema
        </Button>
        <Button
          variant="ghost"
          size="sm"
          icon={<Sparkles size={14} />}
          title="Format SQL (Alt+Shift+F)"
          disabled={empty}
          onClick={format}
        >
          Format
        </Button>
        <Button
          variant="ghost"
          size="sm"
          icon={<History size={14} />}
          title="Query History"
          onClick={onHistoryClick}
        >
          History
        </Button>
        <TransactionBadge serverId={serverId} />
        <Text size="xs" c="dimmed" className={classes.hint}>
          ⌘+Enter to execute | Alt+Shift+F to format
        </Text>
        {lastRefreshed && (
          <Text size="xs" c="dimmed" className={classes.cacheAge}>
            Schema cached {cacheAge(lastRefreshed)}
          </Text>
        )}
      </Group>
      <div className={classes.code}>
        <Editor
          height="100%"
          language="sql"
          theme="vs-dark"
          defaultValue={text}
          options={EDITOR_OPTIONS}
          onChange={handleChange}
          onMount={handleMount}
        />
      </div>
      {errorText !== null && (
        <div className={classes.errorBar} role="alert">
          <span className={classes.errorIcon}>⚠</span>
          <span className={classes.errorText}>{errorText}</span>
        </div>
      )}
    </div>
  );
}
