import { create } from 'zustand';
import { createKeyedRequestGate, type RequestTicket } from '../latestRequest';
import { belongsToServer } from '../nodeIds';
import type { ConnectionState, TreeNodeData } from '../types';
import { useConnectionStore } from './ConnectionStore';

/**
 * Stands for one fetch of a node's children. Its answer may be applied only while it is the
 * latest fetch of that node and its server has not been disconnected or reconnected since.
 */
export type LoadTicket = RequestTicket;

export interface TreeStoreState {
  expanded: Record<string, boolean>;
  selectedId: string | null;
  focusedId: string | null;
  loadedChildren: Record<string, TreeNodeData[]>;
  loading: Record<string, boolean>;
  errors: Record<string, string | null>;
  toggleExpanded(id: string): void;
  setExpanded(id: string, value: boolean): void;
  collapseAll(): void;
  setSelected(id: string | null): void;
  setFocused(id: string | null): void;
  setChildren(id: string, nodes: TreeNodeData[]): void;
  setLoading(id: string, flag: boolean): void;
  setError(id: string, message: string | null): void;
  /** Drops the loaded lists of these nodes, so that opening one fetches its list again. */
  dropLists(ids: readonly string[]): void;
  /** Forgets everything kept for these nodes (gone from the catalogue), their selection too. */
  forgetNodes(ids: readonly string[]): void;
  /** Forgets everything kept for the server's nodes; fetches under way for it are dropped. */
  clearServerData(serverId: string): void;
  /** Starts a fetch of a node's children; any earlier fetch of that node becomes stale. */
  beginLoad(nodeId: string, serverId: string): LoadTicket;
  isCurrentLoad(ticket: LoadTicket): boolean;
  isExpanded(id: string): boolean;
  isSelected(id: string): boolean;
  isFocused(id: string): boolean;
  getChildren(id: string): TreeNodeData[];
  hasLoadedChildren(id: string): boolean;
  isLoading(id: string): boolean;
  getError(id: string): string | null;
}

/** The one list every node without loaded children gets, so that its row never sees a change. */
export const NO_CHILDREN: readonly TreeNodeData[] = Object.freeze([]);

function without<V>(map: Record<string, V>, drop: (id: string) => boolean): Record<string, V> {
  return Object.fromEntries(Object.entries(map).filter(([id]) => !drop(id)));
}

/** The state with every entry of the nodes that `drop` names taken out, their selection too. */
function withoutNodes(s: TreeStoreState, drop: (id: string) => boolean): Partial<TreeStoreState> {
  return {
    expanded: without(s.expanded, drop),
    loadedChildren: without(s.loadedChildren, drop),
    loading: without(s.loading, drop),
    errors: without(s.errors, drop),
    selectedId: s.selectedId !== null && drop(s.selectedId) ? null : s.selectedId,
  };
}

export function createTreeStore() {
  // Which fetches may still apply, by node and server; no view draws it, so it stays outside the
  // state.
  const loads = createKeyedRequestGate();

  return create<TreeStoreState>()((set, get) => ({
    expanded: {},
    selectedId: null,
    focusedId: null,
    loadedChildren: {},
    loading: {},
    errors: {},

    toggleExpanded(id) {
      set((s) => ({ expanded: { ...s.expanded, [id]: !s.expanded[id] } }));
    },
    setExpanded(id, value) {
      set((s) => ({ expanded: { ...s.expanded, [id]: value } }));
    },
    collapseAll() {
      set({ expanded: {} });
    },
    setSelected(id) {
      set({ selectedId: id });
    },
    setFocused(id) {
      set({ focusedId: id });
    },
    setChildren(id, nodes) {
      set((s) => ({ loadedChildren: { ...s.loadedChildren, [id]: nodes } }));
    },
    setLoading(id, flag) {
      set((s) => ({ loading: { ...s.loading, [id]: flag } }));
    },
    setError(id, message) {
      set((s) => ({ errors: { ...s.errors, [id]: message } }));
    },

    dropLists(ids) {
      if (ids.length === 0) return;
      const gone = new Set(ids);
      set((s) => ({ loadedChildren: without(s.loadedChildren, (id) => gone.has(id)) }));
    },

    forgetNodes(ids) {
      if (ids.length === 0) return;
      const gone = new Set(ids);
      set((s) => withoutNodes(s, (id) => gone.has(id)));
    },

    clearServerData(serverId) {
      loads.closeGroup(serverId);
      set((s) => withoutNodes(s, (id) => belongsToServer(id, serverId)));
    },

    beginLoad: (nodeId, serverId) => loads.begin(nodeId, serverId),
    isCurrentLoad: (ticket) => loads.isCurrent(ticket),

    isExpanded: (id) => get().expanded[id] ?? false,
    isSelected: (id) => get().selectedId === id,
    isFocused: (id) => get().focusedId === id,
    getChildren: (id) => get().loadedChildren[id] ?? (NO_CHILDREN as TreeNodeData[]),
    hasLoadedChildren: (id) => Object.hasOwn(get().loadedChildren, id),
    isLoading: (id) => get().loading[id] ?? false,
    getError: (id) => get().errors[id] ?? null,
  }));
}

/** The catalogue tree's state; memory only. */
export const useTreeStore = createTreeStore();

/**
 * Servers whose loaded catalogue is to be forgotten: just disconnected, or connected anew. A server
 * back to connected with its earlier connection time kept the session it had (a connect failed).
 */
export function serversToForget(
  previous: Record<string, ConnectionState>,
  next: Record<string, ConnectionState>,
): string[] {
  return Object.values(next)
    .filter(({ serverId, status, connectedAt }) => {
      const before = previous[serverId];
      if (before?.status === status) return false;
      if (status === 'disconnected') return true;
      return status === 'connected' && before?.connectedAt !== connectedAt;
    })
    .map((state) => state.serverId);
}

// The one place the tree forgets a server's catalogue, whoever disconnected, connected or removed it:
// a disconnected or newly connected server starts from a collapsed, unfetched catalogue.
useConnectionStore.subscribe((next, previous) => {
  if (next.connectionStates === previous.connectionStates && next.servers === previous.servers) {
    return;
  }
  const removed = previous.servers.filter(({ id }) => !next.servers.some((s) => s.id === id));
  const forget = [
    ...serversToForget(previous.connectionStates, next.connectionStates),
    ...removed.map(({ id }) => id),
  ];
  for (const serverId of forget) useTreeStore.getState().clearServerData(serverId);
});
