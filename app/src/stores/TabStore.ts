import { create } from 'zustand';
import type { TabInfo, TabSource, TabTarget } from '../types';

export interface TabStoreState {
  tabs: TabInfo[];
  activeTabId: string | null;
  /** The server chosen in the tab strip's server row, whose tabs it shows. */
  activeServerId: string | null;
  openTab(node: TabSource): void;
  closeTab(tabId: string): void;
  closeTabsForServer(serverId: string): void;
  /**
   * Closes the server's tabs that show what its database holds, keeping its query tabs: their
   * text is the user's, and it runs wherever the server now points.
   */
  closeServerViews(serverId: string): void;
  setActiveTab(tabId: string | null): void;
  reorderTabs(fromIndex: number, toIndex: number): void;
  setDirty(tabId: string, isDirty: boolean): void;
  setActiveServer(serverId: string | null): void;
}

export function tabFromNode(node: TabSource, target: TabTarget): TabInfo {
  return {
    // Never from the clock: two tabs opened within one millisecond would share an id.
    id: `tab-${crypto.randomUUID()}`,
    nodeId: node.id,
    title: node.name,
    icon: node.icon,
    isDirty: false,
    closable: true,
    ...target,
  };
}

/**
 * The tab that becomes active when the active tab at `closedIndex` is closed: its right-hand
 * neighbour (now at that index), else the one before it, else none.
 */
export function activeAfterClose(remaining: TabInfo[], closedIndex: number): string | null {
  return (remaining[closedIndex] ?? remaining[closedIndex - 1])?.id ?? null;
}

export function moveItem<T>(items: T[], fromIndex: number, toIndex: number): T[] {
  if (fromIndex < 0 || fromIndex >= items.length) return items;
  const next = [...items];
  const [moved] = next.splice(fromIndex, 1);
  next.splice(Math.max(0, toIndex), 0, moved);
  return next;
}

/** Removes the tabs that `closes` picks; the active tab stays when it remains, else the first one. */
function closeWhere(s: TabStoreState, closes: (tab: TabInfo) => boolean): Partial<TabStoreState> {
  const tabs = s.tabs.filter((tab) => !closes(tab));
  if (tabs.length === s.tabs.length) return s;
  const activeStays = tabs.some((tab) => tab.id === s.activeTabId);
  return { tabs, activeTabId: activeStays ? s.activeTabId : (tabs[0]?.id ?? null) };
}

export function createTabStore() {
  return create<TabStoreState>()((set) => ({
    tabs: [],
    activeTabId: null,
    activeServerId: null,

    openTab(node) {
      const target = node.target;
      if (!target) return;
      set((s) => {
        const existing = s.tabs.find((tab) => tab.nodeId === node.id);
        if (existing) return { activeTabId: existing.id };
        const tab = tabFromNode(node, target);
        return { tabs: [...s.tabs, tab], activeTabId: tab.id };
      });
    },

    closeTab(tabId) {
      set((s) => {
        const index = s.tabs.findIndex((tab) => tab.id === tabId);
        if (index === -1) return s;
        const tabs = s.tabs.filter((tab) => tab.id !== tabId);
        return {
          tabs,
          activeTabId: s.activeTabId === tabId ? activeAfterClose(tabs, index) : s.activeTabId,
        };
      });
    },

    closeTabsForServer(serverId) {
      set((s) => closeWhere(s, (tab) => tab.serverId === serverId));
    },

    closeServerViews(serverId) {
      set((s) => closeWhere(s, (tab) => tab.serverId === serverId && tab.type !== 'query'));
    },

    setActiveTab(tabId) {
      set({ activeTabId: tabId });
    },

    reorderTabs(fromIndex, toIndex) {
      set((s) => ({ tabs: moveItem(s.tabs, fromIndex, toIndex) }));
    },

    setDirty(tabId, isDirty) {
      set((s) => ({
        tabs: s.tabs.map((tab) => (tab.id === tabId ? { ...tab, isDirty } : tab)),
      }));
    },

    setActiveServer(serverId) {
      set({ activeServerId: serverId });
    },
  }));
}

/** The page's open tabs; memory only. */
export const useTabStore = createTabStore();
