import { create, type StoreApi, type UseBoundStore } from 'zustand';
import {
  getFunctionSource,
  getStats,
  getTableData,
  listFunctions,
  listIndexes,
  listUsers,
} from '../api/commands';
import type {
  ColumnMeta,
  DatabaseFunction,
  DatabaseIndex,
  DatabaseStats,
  DatabaseUser,
  Row,
} from '../api/types';
import { failureText } from '../failure';
import { createRequestGate } from '../latestRequest';
import type { TableTarget } from '../types';

// What the table, statistics and function views show, fetched by the actions below. Each view
// has one slot; answers arrive in any order, and only the request made last for a slot may fill
// it, so a late answer of an earlier page, table or function can neither show nor end a load.

/** One view's fetched data, with what it belongs to. */
export interface Slot<D> {
  /** What the loading and the error belong to; a view compares it with what it shows. */
  key: string;
  data: D;
  loading: boolean;
  error: string | null;
}

export type SlotStore<D> = UseBoundStore<StoreApi<Slot<D>>>;

interface LoadSlot<D> {
  useSlot: SlotStore<D>;
  /**
   * Marks the slot as loading `key` (keeping the data, or changed by `start`) and fills it with
   * the answer, or the failure after the fixed text, unless a later load or `close` came first.
   */
  load<A>(
    key: string,
    call: Promise<A>,
    apply: (data: D, answer: A) => D,
    failure: string,
    start?: (data: D) => D,
  ): void;
  /** Empties the slot and drops what is under way, once its view is gone. */
  close(): void;
}

function createLoadSlot<D>(empty: D): LoadSlot<D> {
  const initial: Slot<D> = { key: '', data: empty, loading: false, error: null };
  const useSlot = create<Slot<D>>()(() => initial);
  const gate = createRequestGate();
  return {
    useSlot,
    load(key, call, apply, failure, start = (data) => data) {
      useSlot.setState((s) => ({ key, data: start(s.data), loading: true, error: null }));
      gate.run(
        call,
        (answer) => useSlot.setState((s) => ({ data: apply(s.data, answer), loading: false })),
        (reason) => useSlot.setState({ error: failureText(reason, failure), loading: false }),
      );
    },
    close() {
      gate.close();
      useSlot.setState(initial, true);
    },
  };
}

/** The key of what a view shows, from the values that name it. */
export const slotKey = (...parts: unknown[]) => JSON.stringify(parts);

/**
 * A slot as the view showing `key` reads it: until the slot answers for that key, it is loading,
 * and the error of another key is not its own.
 */
export function slotFor<D>(slot: Slot<D>, key: string) {
  const current = slot.key === key;
  return {
    current,
    data: slot.data,
    loading: !current || slot.loading,
    error: current ? slot.error : null,
  };
}

// Table data: a page of rows at a time; the held rows stay until the next answer.

export const TABLE_PAGE_SIZE = 100;

export interface TablePage {
  page: number;
  columns: ColumnMeta[];
  rows: Row[];
  total: number;
}

const tableSlot = createLoadSlot<TablePage>({ page: 0, columns: [], rows: [], total: 0 });
export const useTableDataSlot = tableSlot.useSlot;
export const closeTableData = tableSlot.close;

export function tableKey({ serverId, schemaName, tableName }: TableTarget): string {
  return slotKey(serverId, schemaName, tableName);
}

export function loadTablePage(target: TableTarget, page: number): void {
  const { serverId, schemaName, tableName } = target;
  const request = { schemaName, tableName, limit: TABLE_PAGE_SIZE, offset: page * TABLE_PAGE_SIZE };
  tableSlot.load(
    tableKey(target),
    getTableData(request, serverId),
    (data, answer) => ({
      ...data,
      columns: answer.columns,
      rows: answer.rows,
      total: answer.totalCount,
    }),
    'Failed to load data',
    (data) => ({ ...data, page }),
  );
}

// Server statistics: four pages, each fetched with its own command into its part of the data.

export const STATS_PAGES = ['stats', 'users', 'functions', 'indexes'] as const;
export type StatsPage = (typeof STATS_PAGES)[number];

export interface StatsData {
  stats: DatabaseStats | null;
  users: DatabaseUser[];
  functions: DatabaseFunction[];
  indexes: DatabaseIndex[];
}

/** Fetches one page and answers with the part of the data it replaces. */
async function fetchStatsPage(page: StatsPage, serverId: string): Promise<Partial<StatsData>> {
  switch (page) {
    case 'stats':
      return { stats: (await getStats(serverId)).stats };
    case 'users':
      return { users: (await listUsers(serverId)).users };
    case 'functions':
      return { functions: (await listFunctions(undefined, serverId)).functions };
    case 'indexes':
      return { indexes: (await listIndexes(undefined, undefined, serverId)).indexes };
  }
}

const statsSlot = createLoadSlot<StatsData>({ stats: null, users: [], functions: [], indexes: [] });
export const useStatsSlot = statsSlot.useSlot;
export const closeStats = statsSlot.close;

export function loadStatsPage(serverId: string, page: StatsPage): void {
  statsSlot.load(
    slotKey(serverId, page),
    fetchStatsPage(page, serverId),
    (data, part) => ({ ...data, ...part }),
    'Failed to load data',
  );
}

// A function's source.

export interface FunctionSource {
  source: string | null;
  language: string;
  isAggregate: boolean;
}

const functionSlot = createLoadSlot<FunctionSource>({
  source: null,
  language: '',
  isAggregate: false,
});
export const useFunctionSourceSlot = functionSlot.useSlot;
export const closeFunctionSource = functionSlot.close;

/** `oid` names the routine; `args` is the argument list as the catalogue listing gave it. */
export function loadFunctionSource(
  serverId: string,
  schemaName: string,
  functionName: string,
  args: string,
  oid: number,
): void {
  functionSlot.load(
    slotKey(serverId, schemaName, functionName, args, String(oid)),
    getFunctionSource(schemaName, functionName, args, oid, serverId),
    // An aggregate answers an empty source: there is nothing to show or copy.
    (_, answer) => ({
      source: answer.isAggregate ? null : answer.source,
      language: answer.language,
      isAggregate: answer.isAggregate,
    }),
    'Failed to load function source',
  );
}
