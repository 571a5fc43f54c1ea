// A query tab's run state, by tab: its runs under way, its error bar and its last completed run;
// and the back-end calls and everything a run writes (history, activity log, the tab's state), so
// the editor only shows the outcome. The editor goes away whenever another kind of tab is shown;
// what a run needs after that lives here.
import { create } from 'zustand';
import * as commands from '../api/commands';
import type { ExecuteQueryResponse, QueryResult } from '../api/types';
import { failureText } from '../failure';
import type { TabQueryData } from '../types';
import type { ConnectionInfo } from './SchemaCacheStore';
import { appLog, type ActivityLogLevel } from './ActivityLogStore';
import { useQueryHistoryStore, type NewQueryHistoryEntry } from './QueryHistoryStore';
import { useTabStore } from './TabStore';
import { useTransactionStore } from './TransactionStore';

/** Rows a run brings back at most. */
const RUN_ROW_LIMIT = 1000;
const NO_SERVER_ERROR = 'No server connection available';
const RUN_FAILED_ERROR = 'Query execution failed';
const CANCELLED_TEXT = 'Query cancelled';
/** Leads a failed run's log entry; the back end's own failure texts mostly begin with it already. */
const QUERY_FAILED = 'Query failed: ';
const ROLLED_BACK_TEXT =
  'Transaction rolled back: the server answered ROLLBACK, nothing was committed';
const PREVIEW_LENGTH = 80;

export interface RunRequest {
  /** The editor text as typed; it is sent untrimmed. */
  text: string;
  serverId: string;
  connectionInfo?: ConnectionInfo;
  /** The tab the run belongs to, which gets its rows. */
  tabId: string;
  /** Made before the run, so Cancel can name the statement while it runs. */
  executionId: string;
}

export type RunOutcome =
  | { status: 'completed'; response: ExecuteQueryResponse }
  | { status: 'cancelled' | 'error'; message: string };

/** The statement's first word in upper case, past blanks and comments ("" when there is none). */
function firstWord(sql: string): string {
  let rest = sql;
  for (;;) {
    rest = rest.trimStart();
    if (rest.startsWith('--')) {
      const end = rest.indexOf('\n');
      rest = end < 0 ? '' : rest.slice(end + 1);
    } else if (rest.startsWith('/*')) {
      // Block comments nest in PostgreSQL.
      let depth = 0;
      let i = 0;
      do {
        if (rest.startsWith('/*', i)) {
          depth += 1;
          i += 2;
        } else if (rest.startsWith('*/', i)) {
          depth -= 1;
          i += 2;
        } else {
          i += 1;
        }
      } while (depth > 0 && i < rest.length);
      rest = rest.slice(i);
    } else {
      return (/^[a-z_]+/i.exec(rest)?.[0] ?? '').toUpperCase();
    }
  }
}

/**
 * Whether the server rolled back a transaction the statement did not ask to roll back: a COMMIT
 * or END (or PREPARE TRANSACTION) of a block that had failed is answered ROLLBACK.
 */
function rolledBackInstead(sql: string, commandTag: string | undefined): boolean {
  if (commandTag !== 'ROLLBACK') return false;
  const verb = firstWord(sql);
  return verb !== 'ROLLBACK' && verb !== 'ABORT';
}

/** The first 80 characters of the trimmed text, with "..." when there are more. */
function runPreview(trimmed: string): string {
  return trimmed.length > PREVIEW_LENGTH ? `${trimmed.slice(0, PREVIEW_LENGTH)}...` : trimmed;
}

function log(
  level: ActivityLogLevel,
  message: string,
  more: { details?: string; durationMs?: number } = {},
) {
  appLog.log(level, message, { category: 'query', ...more });
}

/** The log level of a server notice: warnings warn, debug output is debug, the rest inform. */
function noticeLevel(severity: string): ActivityLogLevel {
  if (severity === 'WARNING') return 'warning';
  if (severity === 'DEBUG') return 'debug';
  return 'info';
}

/** Writes what the server said during the run to the log, each notice at its level, in order. */
function logNotices(response: ExecuteQueryResponse, sql: string) {
  for (const { severity, message, detail, hint } of response.notices ?? []) {
    const lines: string[] = [];
    if (detail) lines.push(`DETAIL: ${detail}`);
    if (hint) lines.push(`HINT: ${hint}`);
    lines.push(`SQL: ${sql}`);
    log(noticeLevel(severity), `${severity}: ${message}`, { details: lines.join('\n') });
  }
  const dropped = response.noticesDropped ?? 0;
  if (dropped > 0) {
    log('info', `${dropped} more server messages not kept`, { details: `SQL: ${sql}` });
  }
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
async function runStatement(request: RunRequest): Promise<RunOutcome> {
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
    logNotices(response, sql);
    if (response.transactionStatus) {
      useTransactionStore
        .getState()
        .setTransactionStatus(request.serverId, response.transactionStatus);
    }
    const rolledBack =
      response.status === 'completed' && rolledBackInstead(sql, response.commandTag);
    addHistory(request, sql, {
      durationMs,
      status: rolledBack
        ? 'rolledBack'
        : response.status === 'completed'
          ? 'success'
          : response.status,
      rowCount: response.result?.rows.length,
      errorMessage: rolledBack ? ROLLED_BACK_TEXT : response.error,
    });
    if (response.status === 'cancelled') {
      log('warning', 'Query cancelled by user', { durationMs });
      return { status: 'cancelled', message: CANCELLED_TEXT };
    }
    if (response.status === 'error') {
      const error = response.error ?? RUN_FAILED_ERROR;
      log('error', error.startsWith(QUERY_FAILED) ? error : `${QUERY_FAILED}${error}`, {
        details: `SQL: ${sql}\n\nError: ${error}`,
        durationMs,
      });
      return { status: 'error', message: error };
    }
    const rows = response.result?.rows.length ?? 0;
    const { rowsAffected } = response;
    // A data change says what it wrote; one that also returns rows (RETURNING) shows its rows.
    const summary =
      rows === 0 && rowsAffected !== undefined
        ? `${rowsAffected} rows affected`
        : `${rows} row(s) returned`;
    if (rolledBack) {
      log('warning', ROLLED_BACK_TEXT, { details: `SQL: ${sql}`, durationMs });
    } else {
      log('info', `Query completed: ${summary}`, { durationMs });
    }
    if (response.result) {
      const { notices, noticesDropped } = response;
      useQueryRunStore
        .getState()
        .setResults(tabId, response.result, response.executionTimeMs, rowsAffected, rolledBack, {
          notices,
          noticesDropped,
        });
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
async function cancelStatement(executionId: string): Promise<void> {
  try {
    await commands.cancelQuery(executionId);
  } catch (failure) {
    console.warn('[QueryEditor] Cancel failed:', failure);
  }
}

/** What the server said during a run: its notices and how many more it did not keep. */
type RunNotices = Pick<TabQueryData, 'notices' | 'noticesDropped'>;

/** One query tab's run state. */
export interface QueryTabRun {
  /** Execution ids of the runs under way, in the order they started. */
  running: readonly string[];
  /** The text of the error bar: a failed or cancelled run, a format error. */
  message: string | null;
  /** The last completed run, whose result the results pane shows. */
  last: TabQueryData | null;
  /** What the tab's editor is to do next; the editor takes it and clears it. */
  editorRequest: EditorRequest | null;
  /** Whether the tab's history replaces its results. */
  historyShown: boolean;
}

/** The editor takes the focus, and the text, when there is one, as one undoable edit. */
export interface EditorRequest {
  text?: string;
}

export interface QueryRunStoreState {
  /** By tab id; a tab that never ran anything has none. */
  tabs: Record<string, QueryTabRun>;
  setResults(
    tabId: string,
    results: QueryResult,
    executionTimeMs: number,
    rowsAffected?: number,
    rolledBack?: boolean,
    said?: RunNotices,
  ): void;
  /** Sets or clears a tab's error bar. */
  setMessage(tabId: string, text: string | null): void;
  /** Marks a run of the tab as under way, or as ended. */
  track(tabId: string, executionId: string, underWay: boolean): void;
  /** Forgets the state of every tab not in `open`. */
  keepTabs(open: ReadonlySet<string>): void;
  showHistory(tabId: string): void;
  hideHistory(tabId: string): void;
  /** Closes the history and puts the chosen statement into the tab's editor, which takes the focus. */
  chooseFromHistory(tabId: string, sql: string): void;
  /** Closes the history and gives the tab's editor the focus. */
  leaveHistory(tabId: string): void;
  /** Gives the tab's editor the focus, once it is drawn. */
  focusEditor(tabId: string): void;
  /** Clears the tab's editor request once the editor has carried it out. */
  takeEditorRequest(tabId: string): void;
}

const IDLE: QueryTabRun = {
  running: [],
  message: null,
  last: null,
  editorRequest: null,
  historyShown: false,
};

/** The tab's run state; one shared idle record for a tab that never ran anything. */
export function runOf(state: Pick<QueryRunStoreState, 'tabs'>, tabId: string): QueryTabRun {
  return state.tabs[tabId] ?? IDLE;
}

const isOpen = (tabId: string) => useTabStore.getState().tabs.some((tab) => tab.id === tabId);

function createQueryRunStore() {
  return create<QueryRunStoreState>()((set) => {
    /** Changes one tab's record; a record back at idle is dropped. */
    const update = (tabId: string, change: (run: QueryTabRun) => Partial<QueryTabRun>) =>
      set((s) => {
        const run = { ...runOf(s, tabId), ...change(runOf(s, tabId)) };
        const tabs = { ...s.tabs };
        const idle =
          run.running.length === 0 &&
          run.message === null &&
          run.last === null &&
          run.editorRequest === null &&
          !run.historyShown;
        if (idle) {
          delete tabs[tabId];
        } else {
          tabs[tabId] = run;
        }
        return { tabs };
      });

    return {
      tabs: {},

      setResults(tabId, results, executionTimeMs, rowsAffected, rolledBack, said = {}) {
        // A run whose tab was closed before its answer arrived: nothing would ever remove these.
        if (!isOpen(tabId)) return;
        const executedAt = Date.now();
        update(tabId, () => ({
          last: { tabId, results, executionTimeMs, executedAt, rowsAffected, rolledBack, ...said },
        }));
      },

      setMessage(tabId, text) {
        update(tabId, () => ({ message: text }));
      },

      track(tabId, executionId, underWay) {
        update(tabId, ({ running }) => {
          const others = running.filter((id) => id !== executionId);
          return { running: underWay ? [...others, executionId] : others };
        });
      },

      keepTabs(open) {
        set((s) => ({
          tabs: Object.fromEntries(Object.entries(s.tabs).filter(([id]) => open.has(id))),
        }));
      },

      showHistory(tabId) {
        update(tabId, () => ({ historyShown: true }));
      },

      hideHistory(tabId) {
        update(tabId, () => ({ historyShown: false }));
      },

      chooseFromHistory(tabId, sql) {
        update(tabId, () => ({ editorRequest: { text: sql }, historyShown: false }));
      },

      leaveHistory(tabId) {
        update(tabId, () => ({ editorRequest: {}, historyShown: false }));
      },

      focusEditor(tabId) {
        // A statement chosen from the history and not yet put in stays on its way.
        update(tabId, ({ editorRequest }) => ({ editorRequest: { ...editorRequest } }));
      },

      takeEditorRequest(tabId) {
        update(tabId, () => ({ editorRequest: null }));
      },
    };
  });
}

/** The page's query tabs' run state; memory only. */
export const useQueryRunStore = createQueryRunStore();

// A closed tab's run state goes with it.
useTabStore.subscribe((next, previous) => {
  if (next.tabs === previous.tabs) return;
  useQueryRunStore.getState().keepTabs(new Set(next.tabs.map((tab) => tab.id)));
});

/**
 * Runs the text for a tab: the run counts as under way for that tab (so its Cancel is there
 * whenever the tab is shown) until its answer arrives; a failure or cancel goes to its error bar,
 * and a completed run closes the tab's history.
 */
export async function runInTab(request: Omit<RunRequest, 'executionId'>): Promise<RunOutcome> {
  const executionId = crypto.randomUUID();
  const store = useQueryRunStore.getState();
  store.track(request.tabId, executionId, true);
  store.setMessage(request.tabId, null);
  try {
    const outcome = await runStatement({ ...request, executionId });
    if (outcome.status === 'completed') store.hideHistory(request.tabId);
    else if (isOpen(request.tabId)) store.setMessage(request.tabId, outcome.message);
    return outcome;
  } finally {
    store.track(request.tabId, executionId, false);
  }
}

/** Cancels every run the tab has under way. */
export function cancelTabRuns(tabId: string): void {
  for (const executionId of runOf(useQueryRunStore.getState(), tabId).running) {
    void cancelStatement(executionId);
  }
}

/**
 * Closes a tab; the runs it has under way are cancelled first, on the server too, so that nothing
 * it started runs on, or holds back the statements of other tabs, once it is gone.
 */
export function closeTabCancellingRuns(tabId: string): void {
  cancelTabRuns(tabId);
  useTabStore.getState().closeTab(tabId);
}
