import type { ConnectionState, ServerConfig, TabInfo } from '../../types';

// Which tabs the strip shows: when tabs of several connected servers are open, one server's
// group at a time, chosen in the server row.

export interface ServerEntry {
  server: ServerConfig;
  tabCount: number;
}

export interface TabGroups {
  /** Each server's tabs, in strip order. */
  byServer: ReadonlyMap<string, TabInfo[]>;
  /** The connected servers that have tabs, in the order of the saved servers. */
  servers: ServerEntry[];
}

export function groupTabs(
  tabs: TabInfo[],
  servers: ServerConfig[],
  states: Record<string, ConnectionState>,
): TabGroups {
  const byServer = new Map<string, TabInfo[]>();
  for (const tab of tabs) {
    const group = byServer.get(tab.serverId);
    if (group) group.push(tab);
    else byServer.set(tab.serverId, [tab]);
  }
  const withTabs = servers
    .filter((server) => byServer.has(server.id) && states[server.id]?.status === 'connected')
    .map((server) => ({ server, tabCount: byServer.get(server.id)!.length }));
  return { byServer, servers: withTabs };
}

/** The server whose tabs the strip shows, or null for all tabs. */
export function shownServerId(
  groups: TabGroups,
  activeServerId: string | null,
  activeTab: TabInfo | undefined,
): string | null {
  const { servers, byServer } = groups;
  if (servers.length === 0) return null;
  if (servers.length === 1) return servers[0].server.id;
  if (activeServerId !== null && byServer.has(activeServerId)) return activeServerId;
  if (activeTab) return activeTab.serverId;
  return servers[0].server.id;
}

export function shownTabs(tabs: TabInfo[], groups: TabGroups, shownId: string | null): TabInfo[] {
  return shownId === null ? tabs : (groups.byServer.get(shownId) ?? []);
}

/**
 * The whole-list positions for a drop of the shown tab at `from` onto the shown tab at `to`,
 * or null when nothing moves.
 */
export function reorderPositions(
  tabs: TabInfo[],
  shown: TabInfo[],
  from: number | null,
  to: number,
): [number, number] | null {
  if (from === null || from === to) return null;
  const dragged = shown[from];
  const target = shown[to];
  if (!dragged || !target) return null;
  return [tabs.indexOf(dragged), tabs.indexOf(target)];
}
