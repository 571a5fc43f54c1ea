import { describe, expect, it } from 'vitest';
import type { TransactionStatus } from './api/types';
import { sessionEndQuestion, windowCloseQuestion, type SessionEnd } from './leaveQuestions';
import type { ServerConfig, TabInfo } from './types';

const server = (id: string, name: string): ServerConfig => ({
  id,
  name,
  host: 'h',
  port: 5432,
  username: 'u',
  database: 'd',
  sslMode: 'prefer',
  createdAt: '',
});

const queryTab = (id: string, isDirty: boolean): TabInfo => ({
  id,
  nodeId: id,
  title: id,
  icon: 'file-code',
  isDirty,
  closable: true,
  type: 'query',
  serverId: 's1',
  queryId: id,
});

const tableTab: TabInfo = {
  id: 't',
  nodeId: 't',
  title: 't',
  icon: 'table',
  // Only a query tab's text is ever unsaved: a flag on another kind counts for nothing.
  isDirty: true,
  closable: true,
  type: 'table',
  serverId: 's1',
  schemaName: 'public',
  tableName: 't',
};

const OPEN_PROD =
  'The open transaction on "Prod" will be rolled back: what it changed is not committed and will be lost.';
const FAILED_TEST = 'The failed transaction on "Test" will be rolled back.';

describe('window close question', () => {
  const servers = [server('s1', 'Prod'), server('s2', 'Test')];
  const cases: {
    what: string;
    transactions: Record<string, TransactionStatus>;
    tabs: TabInfo[];
    lines: string[] | null;
  }[] = [
    {
      what: 'nothing at stake closes at once',
      transactions: { s1: 'idle' },
      tabs: [queryTab('a', false), tableTab],
      lines: null,
    },
    {
      what: 'one unsaved tab',
      transactions: {},
      tabs: [queryTab('a', true), queryTab('b', false)],
      lines: ['1 query tab holds unsaved text, which will be lost.'],
    },
    {
      what: 'transactions open and failed, and unsaved tabs, in one question',
      transactions: { s1: 'inTransaction', s2: 'failed' },
      tabs: [queryTab('a', true), queryTab('b', true), queryTab('c', true)],
      lines: [OPEN_PROD, FAILED_TEST, '3 query tabs hold unsaved text, which will be lost.'],
    },
    {
      what: 'a server removed meanwhile is not named',
      transactions: { gone: 'inTransaction' },
      tabs: [],
      lines: null,
    },
  ];
  it.each(cases)('$what', ({ transactions, tabs, lines }) => {
    const question = windowCloseQuestion(servers, transactions, tabs);
    expect(question?.lines ?? null).toEqual(lines);
    if (question) expect(question.confirmLabel).toBe('Close anyway');
  });
});

describe('question before a session ends', () => {
  const cases: {
    status: TransactionStatus;
    end: SessionEnd;
    title: string | null;
    note?: string;
  }[] = [
    { status: 'idle', end: 'disconnect', title: null },
    { status: 'inTransaction', end: 'disconnect', title: 'Disconnect "Prod"?', note: OPEN_PROD },
    {
      status: 'failed',
      end: 'reconnect',
      title: 'Connect "Prod"?',
      note: 'The failed transaction on "Prod" will be rolled back.',
    },
  ];
  it.each(cases)('$status before $end', ({ status, end, title, note }) => {
    const question = sessionEndQuestion('Prod', status, end);
    expect(question?.title ?? null).toBe(title);
    if (note) expect(question?.lines).toContain(note);
  });
});
