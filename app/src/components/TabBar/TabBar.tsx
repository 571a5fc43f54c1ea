import { Tooltip, UnstyledButton } from '@mantine/core';
import { Database, GripVertical, Table, X } from 'lucide-react';
import { useMemo, useState, type DragEvent } from 'react';
import { iconFor } from '../../icons';
import { IconButton } from '../../kit';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { useTabStore } from '../../stores/TabStore';
import type { TabInfo } from '../../types';
import classes from './TabBar.module.css';
import { groupTabs, reorderPositions, shownServerId, shownTabs, type TabGroups } from './tabGroups';

export const DIRTY_CLOSE_QUESTION = 'You have unsaved changes. Close anyway?';

/** Shows a server's tabs and, unless one of them is active already, activates its first. */
function showInstance(serverId: string, groups: TabGroups) {
  const store = useTabStore.getState();
  store.setActiveInstance(serverId);
  const group = groups.byServer.get(serverId);
  if (group && !group.some((tab) => tab.id === store.activeTabId)) store.setActiveTab(group[0].id);
}

function closeTab(tab: TabInfo) {
  if (tab.isDirty && !window.confirm(DIRTY_CLOSE_QUESTION)) return;
  useTabStore.getState().closeTab(tab.id);
}

/** The strip of open tabs, grouped by server when tabs of several connected servers are open. */
export function TabBar() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const activeInstanceId = useTabStore((s) => s.activeInstanceId);
  const servers = useConnectionStore((s) => s.servers);
  const states = useConnectionStore((s) => s.connectionStates);
  const [dragIndex, setDragIndex] = useState<number | null>(null);
  const [dropIndex, setDropIndex] = useState<number | null>(null);

  const groups = useMemo(() => groupTabs(tabs, servers, states), [tabs, servers, states]);
  const activeTab = tabs.find((tab) => tab.id === activeTabId);
  const shownId = shownServerId(groups, activeInstanceId, activeTab);
  const shown = shownTabs(tabs, groups, shownId);

  if (tabs.length === 0) return null;

  const endDrag = () => {
    setDragIndex(null);
    setDropIndex(null);
  };
  const onDrop = (event: DragEvent, index: number) => {
    event.preventDefault();
    const positions = reorderPositions(tabs, shown, dragIndex, index);
    if (!positions) return;
    useTabStore.getState().reorderTabs(...positions);
    endDrag();
  };

  return (
    <div className={classes.bar}>
      {groups.instances.length >= 2 && (
        <div className={classes.instances} role="toolbar" aria-label="Servers">
          {groups.instances.map(({ server, tabCount }) => (
            <Tooltip
              key={server.id}
              label={`${server.name} - ${server.host}:${server.port}/${server.database}`}
            >
              <UnstyledButton
                className={classes.instance}
                data-shown={server.id === shownId || undefined}
                aria-pressed={server.id === shownId}
                onClick={() => showInstance(server.id, groups)}
              >
                <Database size={12} aria-hidden />
                <span>
                  {server.name} ({tabCount})
                </span>
              </UnstyledButton>
            </Tooltip>
          ))}
        </div>
      )}
      <div className={classes.strip} role="tablist">
        {shown.map((tab, index) => {
          const Icon = iconFor(tab.icon, tab.type, Table);
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={tab.id === activeTabId}
              className={classes.tab}
              data-active={tab.id === activeTabId || undefined}
              data-dragging={index === dragIndex || undefined}
              data-drop-target={index === dropIndex || undefined}
              draggable
              onClick={() => useTabStore.getState().setActiveTab(tab.id)}
              onDragStart={(event) => {
                setDragIndex(index);
                event.dataTransfer.effectAllowed = 'move';
                event.dataTransfer.setData('text/plain', String(index));
              }}
              onDragOver={(event) => {
                event.preventDefault();
                if (dragIndex !== null && dragIndex !== index) setDropIndex(index);
              }}
              onDragLeave={() => setDropIndex(null)}
              onDrop={(event) => onDrop(event, index)}
              onDragEnd={endDrag}
            >
              <GripVertical size={10} className={classes.grip} aria-hidden />
              <Icon size={14} className={classes.icon} aria-hidden />
              <Tooltip label={tab.title} openDelay={500}>
                <span className={classes.title}>{tab.title}</span>
              </Tooltip>
              {tab.isDirty && (
                <span className={classes.dirty} aria-label="Unsaved changes">
                  ●
                </span>
              )}
              {tab.closable && (
                <IconButton
                  label="Close tab"
                  size={16}
                  className={classes.close}
                  icon={<X size={12} aria-hidden />}
                  onClick={(event) => {
                    event.stopPropagation();
                    closeTab(tab);
                  }}
                />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
