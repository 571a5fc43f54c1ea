import { Center, Text } from '@mantine/core';
import type { KeyboardEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { runOf, useQueryRunStore } from '../../stores/QueryRunStore';
import type { ConnectionInfo } from '../../stores/SchemaCacheStore';
import type { TabInfo } from '../../types';
import { QueryEditor } from '../QueryEditor';
import { QueryHistoryPanel } from '../QueryHistoryPanel';
import { QueryResults } from '../QueryResults';
import classes from './QueryLayout.module.css';

/**
 * What the editor knows of the tab's saved server. The shallow selector keeps one object while
 * the fields stay the same: a new object on every draw would point the schema cache again.
 */
function useConnectionInfo(serverId: string): ConnectionInfo | undefined {
  const info = useConnectionStore(
    useShallow((s): ConnectionInfo | null => {
      const server = s.servers.find((candidate) => candidate.id === serverId);
      if (!server) return null;
      const { host, port, database, username } = server;
      return { host, port, database, username };
    }),
  );
  return info ?? undefined;
}

export interface QueryLayoutProps {
  tab: Extract<TabInfo, { type: 'query' }>;
}

/** A query tab: the editor pane over the results pane. */
export function QueryLayout({ tab }: QueryLayoutProps) {
  const connectionInfo = useConnectionInfo(tab.serverId);
  const last = useQueryRunStore((s) => runOf(s, tab.id).last);
  const historyShown = useQueryRunStore((s) => runOf(s, tab.id).historyShown);
  const { showHistory, chooseFromHistory, leaveHistory } = useQueryRunStore.getState();

  let results;
  if (historyShown) {
    results = (
      <QueryHistoryPanel
        serverId={tab.serverId}
        onSelectQuery={(sql) => chooseFromHistory(tab.id, sql)}
        onClose={() => leaveHistory(tab.id)}
      />
    );
  } else if (last) {
    results = (
      <QueryResults
        result={last.results}
        executionTimeMs={last.executionTimeMs}
        executedAt={last.executedAt}
        rowsAffected={last.rowsAffected}
        rolledBack={last.rolledBack}
        notices={last.notices}
        noticesDropped={last.noticesDropped}
      />
    );
  } else {
    results = (
      <Center className={classes.fill}>
        <Text c="dimmed">Run a query to see results</Text>
      </Center>
    );
  }

  // Escape from anywhere in the view (not taken by the code editor's own widgets) leaves the history.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || !historyShown || event.defaultPrevented) return;
    event.preventDefault();
    leaveHistory(tab.id);
  };

  return (
    <div className={classes.query} onKeyDown={onKeyDown}>
      <div className={classes.editorPane}>
        <QueryEditor
          tabId={tab.id}
          serverId={tab.serverId}
          queryId={tab.queryId}
          connectionInfo={connectionInfo}
          onHistoryClick={() => showHistory(tab.id)}
        />
      </div>
      <div className={classes.resultsPane}>{results}</div>
    </div>
  );
}
