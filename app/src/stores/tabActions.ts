// Tabs shown at the user's choice (a press on a tab or its server, a node opened from the tree, a new
// query): the query tab's editor takes the focus, so typing goes on there. Keys that move along the
// tab list activate tabs through the store directly and leave the focus in the list.
import type { TabSource } from '../types';
import { useQueryRunStore } from './QueryRunStore';
import { useTabStore } from './TabStore';

function focusIfQuery(tabId: string | null) {
  const tab = useTabStore.getState().tabs.find((candidate) => candidate.id === tabId);
  if (tab?.type === 'query') useQueryRunStore.getState().focusEditor(tab.id);
}

/** Activates a tab. */
export function showTab(tabId: string): void {
  useTabStore.getState().setActiveTab(tabId);
  focusIfQuery(tabId);
}

/** Opens the node's tab, or activates it when it is open already. */
export function openNodeTab(node: TabSource): void {
  useTabStore.getState().openTab(node);
  if (node.target) focusIfQuery(useTabStore.getState().activeTabId);
}
