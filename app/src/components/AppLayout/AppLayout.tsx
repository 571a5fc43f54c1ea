import { Center, Text } from '@mantine/core';
import { Suspense, useCallback, useEffect, useState } from 'react';
import { APP_TOOL_ID, useAppActivityLog } from '../../stores/ActivityLogStore';
import { hasConnectedServer, useConnectionStore } from '../../stores/ConnectionStore';
import { useTabStore } from '../../stores/TabStore';
import { CatalogTree } from '../CatalogTree/CatalogTree';
import { preloadEditor } from '../QueryEditor/editorLoader';
import { Notices } from '../Notices';
import { NotConnected } from './NotConnected';
import { SaveWarning } from '../SaveWarning';
import { TabBar } from '../TabBar';
import classes from './AppLayout.module.css';
import {
  ActivityLogPanel,
  FunctionSourceView,
  IndexDetailView,
  QueryLayout,
  RoleDetailView,
  ServerDialog,
  ServerStatsPanel,
  TableDataView,
  preloadViews,
} from './lazyViews';

/** Whether the server dialog is open and which saved server it edits (none for a new one). */
function useServerDialogState() {
  const [isOpen, setOpen] = useState(false);
  const [wasOpened, setWasOpened] = useState(false);
  const [editServerId, setEditServerId] = useState<string | null>(null);
  const open = useCallback((serverId: string | null) => {
    setEditServerId(serverId);
    setOpen(true);
    setWasOpened(true);
  }, []);
  const openForNew = useCallback(() => open(null), [open]);
  const openForEdit = useCallback((serverId: string) => open(serverId), [open]);
  const close = useCallback(() => {
    setOpen(false);
    setEditServerId(null);
  }, []);
  return { isOpen, wasOpened, editServerId, openForNew, openForEdit, close };
}

function Muted({ children }: { children: string }) {
  return (
    <Center className={classes.placeholder}>
      <Text c="dimmed">{children}</Text>
    </Center>
  );
}

/** The content of the active tab. */
function TabContent() {
  const tab = useTabStore((s) => s.tabs.find((candidate) => candidate.id === s.activeTabId));
  if (!tab) return <Muted>Select an item from the tree to view details</Muted>;
  switch (tab.type) {
    case 'table':
      // One view for every table tab: it keeps the held rows until the next table's answer.
      return (
        <TableDataView
          serverId={tab.serverId}
          schemaName={tab.schemaName}
          tableName={tab.tableName}
        />
      );
    case 'query':
      return <QueryLayout tab={tab} />;
    // The detail views start afresh for each tab.
    case 'function':
      return (
        <FunctionSourceView
          key={tab.id}
          serverId={tab.serverId}
          schemaName={tab.schemaName}
          functionName={tab.functionName}
          args={tab.args}
          returnType={tab.returnType}
          oid={tab.oid}
        />
      );
    case 'user':
      return (
        <RoleDetailView
          key={tab.id}
          userName={tab.userName}
          isSuperuser={tab.isSuperuser}
          canLogin={tab.canLogin}
          memberOf={tab.memberOf}
        />
      );
    case 'index':
      return (
        <IndexDetailView
          key={tab.id}
          schemaName={tab.schemaName}
          tableName={tab.tableName}
          indexName={tab.indexName}
          columns={tab.columns}
          isUnique={tab.isUnique}
          isPrimary={tab.isPrimary}
        />
      );
    case 'server':
      return <ServerStatsPanel key={tab.id} serverId={tab.serverId} />;
  }
}

/** The one screen: sidebar on the left, the main column on the right. */
export function AppLayout() {
  const dialog = useServerDialogState();
  const anyConnected = useConnectionStore((s) => hasConnectedServer(s.connectionStates));
  // The other views load behind the shell's first frame. Asked for here, once the shell is committed:
  // the first render runs after the page's script, so a frame asked for there comes before the shell.
  useEffect(preloadViews, []);
  // A query tab can be opened from now on: its editor should not have to wait for the library.
  useEffect(() => {
    if (anyConnected) preloadEditor();
  }, [anyConnected]);

  return (
    <div className={classes.layout}>
      <CatalogTree onAddServer={dialog.openForNew} onEditServer={dialog.openForEdit} />
      <main className={classes.main}>
        <SaveWarning />
        {anyConnected ? (
          <>
            <TabBar />
            <div className={classes.content}>
              <Suspense fallback={null}>
                <TabContent />
              </Suspense>
            </div>
            <Suspense fallback={null}>
              <ActivityLogPanel toolId={APP_TOOL_ID} useStore={useAppActivityLog} />
            </Suspense>
          </>
        ) : (
          <NotConnected onAddServer={dialog.openForNew} onConnect={dialog.openForEdit} />
        )}
      </main>
      {/* Its module is not needed for the first frame: drawn from its first opening on, it then stays
          for its closing transition and the next openings. */}
      {dialog.wasOpened && (
        <Suspense fallback={null}>
          <ServerDialog
            isOpen={dialog.isOpen}
            editServerId={dialog.editServerId}
            onClose={dialog.close}
          />
        </Suspense>
      )}
      <Notices />
    </div>
  );
}
