import { tableOfNodeId } from '../../nodeIds';
import type { TabInfo } from '../../types';

// What each detail view is given for the active tab; missing metadata falls back per field.

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

function list(value: unknown): string[] {
  return Array.isArray(value) ? value.map(String) : [];
}

export interface TableViewTarget {
  schemaName: string;
  tableName: string;
  serverId: string;
}

/** The table a table tab shows: the names its node id holds (decoded), and the tab's server. */
export function tableViewProps(tab: TabInfo): TableViewTarget {
  return { ...tableOfNodeId(tab.nodeId), serverId: tab.serverId };
}

export function functionViewProps(tab: TabInfo) {
  const meta = tab.metadata ?? {};
  return {
    serverId: tab.serverId,
    schemaName: text(meta.schemaName, ''),
    functionName: text(meta.functionName, tab.title),
    args: text(meta.arguments, ''),
    returnType: text(meta.returnType, 'unknown'),
  };
}

export function roleViewProps(tab: TabInfo) {
  const meta = tab.metadata ?? {};
  return {
    userName: text(meta.userName, tab.title),
    isSuperuser: flag(meta.isSuperuser, false),
    // Only a role whose metadata says nothing counts as able to log in.
    canLogin: meta.canLogin === undefined || meta.canLogin === null ? true : meta.canLogin === true,
    memberOf: list(meta.memberOf),
  };
}

export function indexViewProps(tab: TabInfo) {
  const meta = tab.metadata ?? {};
  return {
    schemaName: text(meta.schemaName, ''),
    tableName: text(meta.tableName, ''),
    indexName: text(meta.indexName, tab.title),
    columns: list(meta.columns),
    isUnique: flag(meta.isUnique, false),
    isPrimary: flag(meta.isPrimary, false),
  };
}
