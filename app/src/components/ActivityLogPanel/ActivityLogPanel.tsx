import { ChevronDown, ChevronUp, Terminal } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { Virtuoso } from 'react-virtuoso';
import { ActivityLogDetails } from './ActivityLogDetails';
import { ActivityLogEntryRow } from './ActivityLogEntryRow';
import classes from './ActivityLogPanel.module.css';
import { ActivityLogToolbar } from './ActivityLogToolbar';
import {
  filterEntries,
  keepPanelOpenSaved,
  type ActivityLogStore,
} from '../../stores/ActivityLogStore';
import { clampHeight, entryCountLabel, exportFileName } from './format';

export interface ActivityLogPanelProps {
  toolId: string;
  useStore: ActivityLogStore;
  defaultHeight?: number;
  minHeight?: number;
  maxHeight?: number;
}

const CLEAR_CONFIRMATION = 'Alle Log-Einträge löschen?';

function download(text: string, fileName: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export function ActivityLogPanel({
  toolId,
  useStore,
  defaultHeight = 200,
  minHeight = 100,
  maxHeight = 500,
}: ActivityLogPanelProps) {
  const entries = useStore((s) => s.entries);
  const isPanelOpen = useStore((s) => s.isPanelOpen);
  const filter = useStore((s) => s.filter);
  const searchQuery = useStore((s) => s.searchQuery);
  const selectedEntryId = useStore((s) => s.selectedEntryId);
  const { togglePanel, setFilter, setSearchQuery, selectEntry, clearEntries, exportLogs } =
    useStore.getState();

  const [height, setHeight] = useState(defaultHeight);
  const [resizing, setResizing] = useState(false);
  const drag = useRef<{ startY: number; startHeight: number } | null>(null);

  useEffect(() => keepPanelOpenSaved(useStore, toolId), [useStore, toolId]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.ctrlKey && event.key === '`') {
        event.preventDefault();
        useStore.getState().togglePanel();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [useStore]);

  useEffect(() => {
    if (!resizing) return;
    const onMove = (event: globalThis.MouseEvent) => {
      const start = drag.current;
      if (!start) return;
      const upward = start.startY - event.clientY;
      setHeight(clampHeight(start.startHeight + upward, minHeight, maxHeight));
    };
    const onUp = () => {
      drag.current = null;
      setResizing(false);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, [resizing, minHeight, maxHeight]);

  const startResize = (event: MouseEvent<HTMLElement>) => {
    event.preventDefault();
    // A low window draws the panel lower than its height: a drag starts from what is drawn.
    const drawn = event.currentTarget.parentElement?.offsetHeight || height;
    drag.current = { startY: event.clientY, startHeight: Math.min(height, drawn) };
    setResizing(true);
  };

  const shown = useMemo(
    () => filterEntries(entries, filter, searchQuery),
    [entries, filter, searchQuery],
  );
  const selected = useMemo(
    () => entries.find((entry) => entry.id === selectedEntryId) ?? null,
    [entries, selectedEntryId],
  );

  const onSelect = useCallback(
    (id: string) => {
      selectEntry(useStore.getState().selectedEntryId === id ? null : id);
    },
    [selectEntry, useStore],
  );

  const onClear = () => {
    if (window.confirm(CLEAR_CONFIRMATION)) clearEntries();
  };

  const onExport = () => {
    download(exportLogs(), exportFileName(toolId, new Date()));
  };

  const contentId = `activity-log-content-${toolId}`;

  return (
    <div className={classes.root}>
      <button
        type="button"
        className={classes.header}
        aria-expanded={isPanelOpen}
        aria-controls={contentId}
        onClick={togglePanel}
      >
        <Terminal size={14} aria-hidden />
        <span className={classes.title}>Activity Log</span>
        <span className={classes.count}>{entryCountLabel(entries.length)}</span>
        {isPanelOpen ? <ChevronDown size={16} aria-hidden /> : <ChevronUp size={16} aria-hidden />}
      </button>
      {isPanelOpen && (
        <div
          id={contentId}
          className={classes.content}
          data-resizing={resizing || undefined}
          style={{ height }}
        >
          <div
            role="separator"
            aria-orientation="horizontal"
            aria-label="Resize log panel"
            className={classes.resizeHandle}
            onMouseDown={startResize}
          />
          <ActivityLogToolbar
            filter={filter}
            searchQuery={searchQuery}
            entryCount={entries.length}
            filteredCount={shown.length}
            onFilterChange={setFilter}
            onSearchChange={setSearchQuery}
            onClear={onClear}
            onExport={onExport}
          />
          <div className={classes.list}>
            {shown.length === 0 ? (
              <div className={classes.empty}>
                {entries.length === 0
                  ? 'Keine Log-Einträge vorhanden'
                  : 'Keine Einträge entsprechen dem Filter'}
              </div>
            ) : (
              <Virtuoso
                className={classes.virtuoso}
                data={shown}
                computeItemKey={(_, entry) => entry.id}
                followOutput={(atBottom) => (atBottom ? 'smooth' : false)}
                itemContent={(_, entry) => (
                  <ActivityLogEntryRow
                    entry={entry}
                    isSelected={entry.id === selectedEntryId}
                    onSelect={onSelect}
                  />
                )}
              />
            )}
            <ActivityLogDetails entry={selected} onClose={() => selectEntry(null)} />
          </div>
        </div>
      )}
    </div>
  );
}
