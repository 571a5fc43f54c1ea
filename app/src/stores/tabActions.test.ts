import { beforeEach, describe, expect, it } from 'vitest';
import type { TabSource } from '../types';
import { runOf, useQueryRunStore } from './QueryRunStore';
import { openNodeTab, showTab } from './tabActions';
import { useTabStore } from './TabStore';

const queryNode: TabSource = {
  id: 'query:s1:q1',
  name: 'Query 1',
  icon: 'file-code',
  target: { type: 'query', serverId: 's1', queryId: 'q1' },
};
const tableNode: TabSource = {
  id: 'table:s1:public:items',
  name: 'items',
  icon: 'table',
  target: { type: 'table', serverId: 's1', schemaName: 'public', tableName: 'items' },
};
const schemaNode: TabSource = { id: 'schema:s1:public', name: 'public', icon: 'folder' };

const tabOf = (node: TabSource) =>
  useTabStore.getState().tabs.find((tab) => tab.nodeId === node.id)!.id;
const focusAsked = () =>
  Object.entries(useQueryRunStore.getState().tabs)
    .filter(([, run]) => run.editorRequest !== null)
    .map(([tabId]) => tabId);

beforeEach(() => {
  useTabStore.setState({ tabs: [], activeTabId: null, activeServerId: null });
  useQueryRunStore.setState({ tabs: {} });
});

describe('tabs shown at the user’s choice', () => {
  it('give a query tab’s editor the focus, and no other tab’s', () => {
    openNodeTab(queryNode);
    const query = tabOf(queryNode);
    expect(focusAsked(), 'a new query tab').toEqual([query]);

    useQueryRunStore.getState().takeEditorRequest(query);
    openNodeTab(tableNode);
    openNodeTab(schemaNode);
    expect(focusAsked(), 'a table tab, and a node without a tab').toEqual([]);

    showTab(query);
    expect(focusAsked(), 'a query tab pressed').toEqual([query]);
    useQueryRunStore.getState().takeEditorRequest(query);

    showTab(tabOf(tableNode));
    expect(focusAsked(), 'a table tab pressed').toEqual([]);
    openNodeTab(queryNode);
    expect(useTabStore.getState().activeTabId).toBe(query);
    expect(focusAsked(), 'an open query tab opened again from the tree').toEqual([query]);
  });

  it('keep a statement chosen in the history on its way to the editor', () => {
    openNodeTab(queryNode);
    const query = tabOf(queryNode);
    useQueryRunStore.getState().chooseFromHistory(query, 'SELECT 1');
    showTab(query);
    expect(runOf(useQueryRunStore.getState(), query).editorRequest).toEqual({ text: 'SELECT 1' });
  });
});
