// Running and cancelling the editor's statements: the back-end calls and everything a run writes
// (history, activity log, the tab's results), so the editor only shows the outcome.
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
  /** Made by the caller before the run, so Cancel can name the statement while it runs. */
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
 * for the tab that was active when the run started, whichever tab is active when it ends.
 */
export async function runStatement(request: RunRequest): Promise<RunOutcome> {
  const sql = request.text.trim();
  const tabId = useTabStore.getState().activeTabId;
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
    log('info', `Query completed: ${rows} row(s) returned`, { durationMs });
    if (tabId !== null && response.result) {
      useTabStore.getState().setQueryResults(tabId, response.result, response.executionTimeMs);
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
