// Running and cancelling the editor's statements: the back-end calls and everything a run writes
// (history, activity log, the tab's results, its runs under way and its error bar), so the editor
// only shows the outcome. The editor goes away whenever another kind of tab is shown; what a run
// needs after that lives here, by tab.
import { create } from 'zustand';
import * as commands from '../api/commands';
import type { ExecuteQueryResponse } from '../api/types';
import { failureText } from '../failure';
import type { ConnectionInfo } from './SchemaCacheStore';
import { useAppActivityLog } from './ActivityLogStore';
import { useQueryHistoryStore, type NewQueryHistoryEntry } from './QueryHistoryStore';
import { useTabStore } from './TabStore';

/** Rows a run brings back at most. */
export const RUN_ROW_LIMIT = 1000;
export const NO_SERVER_ERROR = 'No server connection available';
export const RUN_FAILED_ERROR = 'Query execution failed';
export const CANCELLED_TEXT = 'Query cancelled';
const PREVIEW_LENGTH = 80;

export interface RunRequest {
  /** The editor text as typed; it is sent untrimmed. */
  text: string;
  serverId?: string;
  connectionInfo?: ConnectionInfo;
  /** The tab the run belongs to, which gets its rows (none outside a tab). */
  tabId: string | null;
  /** Made before the run, so Cancel can name the statement while it runs. */
  executionId: string;
}

export type RunOutcome =
  | { status: 'completed'; response: ExecuteQueryResponse }
  | { status: 'cancelled' | 'error'; message: string };

/** The first 80 characters of the trimmed text, with "..." when there are more. */
export function runPreview(trimmed: string): string {
  return trimmed.length > PREVIEW_LENGTH ? `${trimmed.slice(0, PREVIEW_LENGTH)}...` : trimmed;
}

function log(level: 'info' | 'warning' | 'error', message: string, more = {}) {
  useAppActivityLog.getState().addEntry({ level, message, category: 'query', ...more });
}

function addHistory(request: RunRequest, sql: string, entry: Partial<NewQueryHistoryEntry>) {
  const { serverId, connectionInfo } = request;
  if (!serverId || !connectionInfo) return;
  useQueryHistoryStore.getState().addEntry({
    sql,
    executedAt: new Date().toISOString(),
    durationMs: 0,
    serverId,
    database: connectionInfo.database,
    status: 'error',
    ...entry,
  });
}

/**
 * Runs the text and writes the run's history entry and log entries. A completed result is stored
 * for the run's tab, whichever tab is active when it ends, unless that tab was closed meanwhile.
 */
export async function runStatement(request: RunRequest): Promise<RunOutcome> {
  const sql = request.text.trim();
  const { tabId } = request;
  const started = Date.now();
  log('info', `Executing query: ${runPreview(sql)}`);
  try {
    if (!request.serverId) throw new Error(NO_SERVER_ERROR);
    const response = await commands.executeQuery(
      request.text,
      RUN_ROW_LIMIT,
      request.serverId,
      request.executionId,
    );
    const durationMs = Date.now() - started;
    addHistory(request, sql, {
      durationMs,
      status: response.status === 'completed' ? 'success' : response.status,
      rowCount: response.result?.rows.length,
      errorMessage: response.error,
    });
    if (response.status === 'cancelled') {
      log('warning', 'Query cancelled by user', { durationMs });
      return { status: 'cancelled', message: CANCELLED_TEXT };
    }
    if (response.status === 'error') {
      log('error', `Query failed: ${response.error}`, {
        details: `SQL: ${sql}\n\nError: ${response.error}`,
        durationMs,
      });
      return { status: 'error', message: response.error ?? RUN_FAILED_ERROR };
    }
    const rows = response.result?.rows.length ?? 0;
    const { rowsAffected } = response;
    // A data change says what it wrote; one that also returns rows (RETURNING) shows its rows.
    const summary =
      rows === 0 && rowsAffected !== undefined
        ? `${rowsAffected} rows affected`
        : `${rows} row(s) returned`;
    log('info', `Query completed: ${summary}`, { durationMs });
    if (tabId !== null && response.result) {
      useTabStore
        .getState()
        .setQueryResults(tabId, response.result, response.executionTimeMs, rowsAffected);
    }
    return { status: 'completed', response };
  } catch (failure) {
    console.error('[QueryEditor] Query error:', failure);
    const durationMs = Date.now() - started;
    const message = failureText(failure, RUN_FAILED_ERROR);
    addHistory(request, sql, { durationMs, errorMessage: message });
    const stack = failure instanceof Error && failure.stack ? `\n\nStack:\n${failure.stack}` : '';
    log('error', `Query error: ${message}`, {
      details: `SQL: ${sql}\n\nError: ${message}${stack}`,
      durationMs,
    });
    return { status: 'error', message };
  }
}

/** Asks the back end to stop a running statement; a statement that already ended is no error. */
export async function cancelStatement(executionId: string): Promise<void> {
  try {
    await commands.cancelQuery(executionId);
  } catch (failure) {
    console.warn('[QueryEditor] Cancel failed:', failure);
  }
}

export interface QueryRunsState {
  /** Execution ids of the runs under way, by the tab that started them. */
  running: Record<string, string[]>;
  /** The text of each tab's error bar: a failed or cancelled run, a format error. */
  messages: Record<string, string>;
}

/** Runs under way and error bars, by tab ("" for an editor outside any tab); memory only. */
export const useQueryRuns = create<QueryRunsState>()(() => ({ running: {}, messages: {} }));

const keyOf = (tabId: string | null) => tabId ?? '';

/** The execution ids under way for a tab; one empty list for all idle tabs. */
const NONE: readonly string[] = [];
export function runsOf(state: QueryRunsState, tabId: string | null): readonly string[] {
  return state.running[keyOf(tabId)] ?? NONE;
}

/** Sets or clears a tab's error bar. */
export function setRunMessage(tabId: string | null, text: string | null): void {
  useQueryRuns.setState((s) => {
    const messages = { ...s.messages };
    if (text === null) delete messages[keyOf(tabId)];
    else messages[keyOf(tabId)] = text;
    return { messages };
  });
}

function track(tabId: string | null, executionId: string, underWay: boolean) {
  useQueryRuns.setState((s) => {
    const key = keyOf(tabId);
    const others = (s.running[key] ?? []).filter((id) => id !== executionId);
    const ids = underWay ? [...others, executionId] : others;
    const running = { ...s.running };
    if (ids.length > 0) running[key] = ids;
    else delete running[key];
    return { running };
  });
}

/**
 * Runs the text for a tab: the run counts as under way for that tab (so its Cancel is there
 * whenever the tab is shown) until its answer arrives; a failure or cancel goes to its error bar.
 */
export async function runInTab(request: Omit<RunRequest, 'executionId'>): Promise<RunOutcome> {
  const executionId = crypto.randomUUID();
  track(request.tabId, executionId, true);
  setRunMessage(request.tabId, null);
  try {
    const outcome = await runStatement({ ...request, executionId });
    const tabOpen =
      request.tabId === null || useTabStore.getState().tabs.some((t) => t.id === request.tabId);
    if (outcome.status !== 'completed' && tabOpen) setRunMessage(request.tabId, outcome.message);
    return outcome;
  } finally {
    track(request.tabId, executionId, false);
  }
}

/** Cancels every run the tab has under way. */
export function cancelTabRuns(tabId: string | null): void {
  for (const executionId of runsOf(useQueryRuns.getState(), tabId)) {
    void cancelStatement(executionId);
  }
}
