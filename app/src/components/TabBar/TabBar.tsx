import { Tooltip, UnstyledButton } from '@mantine/core';
import { Database, GripVertical, Table, X } from 'lucide-react';
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import { iconFor } from '../../icons';
import { IconButton } from '../../kit';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { closeTabCancellingRuns, runOf, useQueryRunStore } from '../../stores/QueryRunStore';
import { showTab } from '../../stores/tabActions';
import { useTabStore } from '../../stores/TabStore';
import type { TabInfo } from '../../types';
import { closeQuestion } from './closeQuestion';
import classes from './TabBar.module.css';
import { groupTabs, reorderPositions, shownServerId, shownTabs, type TabGroups } from './tabGroups';
import { rovingTabId, scrollToShow, tabListTarget } from './tabStrip';

/** Shows a server's tabs and, unless one of them is active already, activates its first. */
function showServer(serverId: string, groups: TabGroups) {
  const store = useTabStore.getState();
  store.setActiveServer(serverId);
  const group = groups.byServer.get(serverId);
  if (group && !group.some((tab) => tab.id === store.activeTabId)) showTab(group[0].id);
}

/**
 * Closes a tab, asking first when it has unsaved edits or a statement under way, which closing
 * cancels; returns whether it closed.
 */
function closeTab(tab: TabInfo): boolean {
  const running = runOf(useQueryRunStore.getState(), tab.id).running.length > 0;
  const question = closeQuestion(tab.isDirty, running);
  if (question !== null && !window.confirm(question)) return false;
  closeTabCancellingRuns(tab.id);
  return true;
}

/** Scrolls the strip the least that shows the tab whole. */
function bringIntoView(strip: HTMLElement, tab: HTMLElement) {
  const stripLeft = strip.getBoundingClientRect().left;
  const rect = tab.getBoundingClientRect();
  const left = rect.left - stripLeft + strip.scrollLeft;
  const next = scrollToShow(strip.scrollLeft, strip.clientWidth, { left, width: rect.width });
  if (next !== strip.scrollLeft) strip.scrollLeft = next;
}

/** The strip of open tabs, grouped by server when tabs of several connected servers are open. */
export function TabBar() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const activeServerId = useTabStore((s) => s.activeServerId);
  const servers = useConnectionStore((s) => s.servers);
  const states = useConnectionStore((s) => s.connectionStates);
  const [dragIndex, setDragIndex] = useState<number | null>(null);
  const [dropIndex, setDropIndex] = useState<number | null>(null);
  const stripRef = useRef<HTMLDivElement>(null);
  const tabElements = useRef(new Map<string, HTMLElement>());
  // Set when a key closed the focused tab: the focus moves on once the strip is drawn without it.
  const refocus = useRef(false);

  const groups = useMemo(() => groupTabs(tabs, servers, states), [tabs, servers, states]);
  const activeTab = tabs.find((tab) => tab.id === activeTabId);
  const shownId = shownServerId(groups, activeServerId, activeTab);
  const shown = shownTabs(tabs, groups, shownId);
  const rovingId = rovingTabId(
    shown.map((tab) => tab.id),
    activeTabId,
  );

  // A tab opened or activated past the strip's visible part is scrolled into it, and kept there when
  // the strip narrows with the window (its scroll position alone would leave the tab outside).
  useLayoutEffect(() => {
    const strip = stripRef.current;
    const tab = activeTabId === null ? undefined : tabElements.current.get(activeTabId);
    if (!strip || !tab) return;
    bringIntoView(strip, tab);
    const observer = new ResizeObserver(() => bringIntoView(strip, tab));
    observer.observe(strip);
    return () => observer.disconnect();
  }, [activeTabId, shown]);

  useEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    if (rovingId !== null) tabElements.current.get(rovingId)?.focus({ preventScroll: true });
  });

  if (tabs.length === 0) return null;

  // The tab list's keys: arrows, Home and End move to a tab and activate it; Delete closes.
  const onKeyDown = (event: KeyboardEvent, tab: TabInfo, index: number) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Delete') {
      if (!tab.closable) return;
      event.preventDefault();
      if (closeTab(tab)) refocus.current = true;
      return;
    }
    const target = tabListTarget(event.key, index, shown.length);
    if (target === null) return;
    event.preventDefault();
    const next = shown[target];
    useTabStore.getState().setActiveTab(next.id);
    tabElements.current.get(next.id)?.focus({ preventScroll: true });
  };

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
      {groups.servers.length >= 2 && (
        <div className={classes.serverRow} role="toolbar" aria-label="Servers">
          {groups.servers.map(({ server, tabCount }) => (
            <Tooltip
              key={server.id}
              label={`${server.name} - ${server.host}:${server.port}/${server.database}`}
            >
              <UnstyledButton
                className={classes.server}
                data-shown={server.id === shownId || undefined}
                aria-pressed={server.id === shownId}
                onClick={() => showServer(server.id, groups)}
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
      <div ref={stripRef} className={classes.strip} role="tablist">
        {shown.map((tab, index) => {
          const Icon = iconFor(tab.icon, tab.type, Table);
          return (
            <div
              key={tab.id}
              ref={(element) => {
                if (element) tabElements.current.set(tab.id, element);
                else tabElements.current.delete(tab.id);
              }}
              role="tab"
              aria-selected={tab.id === activeTabId}
              tabIndex={tab.id === rovingId ? 0 : -1}
              className={classes.tab}
              data-active={tab.id === activeTabId || undefined}
              data-dragging={index === dragIndex || undefined}
              data-drop-target={index === dropIndex || undefined}
              draggable
              onClick={() => showTab(tab.id)}
              onKeyDown={(event) => onKeyDown(event, tab, index)}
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
                  // Delete closes the focused tab: the list keeps one Tab stop.
                  tabIndex={-1}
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
