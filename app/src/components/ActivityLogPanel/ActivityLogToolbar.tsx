import { Tooltip } from '@mantine/core';
import { Download, Funnel, Search, Trash2 } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { IconButton } from '../../kit';
import type { ActivityLogFilter } from '../../stores/ActivityLogStore';
import { countText } from './format';
import classes from './ActivityLogToolbar.module.css';
import { LEVEL_ORDER, LEVELS } from './levels';

export interface ActivityLogToolbarProps {
  filter: ActivityLogFilter;
  searchQuery: string;
  entryCount: number;
  filteredCount: number;
  onFilterChange: (partial: Partial<ActivityLogFilter>) => void;
  onSearchChange: (text: string) => void;
  onClear: () => void;
  onExport: () => void;
}

const SEARCH_DELAY_MS = 300;

export function ActivityLogToolbar({
  filter,
  searchQuery,
  entryCount,
  filteredCount,
  onFilterChange,
  onSearchChange,
  onClear,
  onExport,
}: ActivityLogToolbarProps) {
  const [text, setText] = useState(searchQuery);
  const [seenQuery, setSeenQuery] = useState(searchQuery);

  // A search set from outside replaces what the field holds.
  if (searchQuery !== seenQuery) {
    setSeenQuery(searchQuery);
    setText(searchQuery);
  }

  useEffect(() => {
    if (text === searchQuery) return;
    const timer = setTimeout(() => onSearchChange(text), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text, searchQuery, onSearchChange]);

  const toggleLevel = (level: (typeof LEVEL_ORDER)[number]) => {
    const levels = filter.levels.includes(level)
      ? filter.levels.filter((l) => l !== level)
      : [...filter.levels, level];
    onFilterChange({ levels });
  };

  const empty = entryCount === 0;

  return (
    <div className={classes.toolbar}>
      <div className={classes.search}>
        <Search size={14} className={classes.searchIcon} aria-hidden />
        <input
          type="text"
          className={classes.searchInput}
          placeholder="Suchen..."
          aria-label="Log-Einträge durchsuchen"
          value={text}
          onChange={(event) => setText(event.currentTarget.value)}
        />
      </div>
      <div className={classes.filters} role="group" aria-label="Level-Filter">
        <Funnel size={14} className={classes.searchIcon} aria-hidden />
        {LEVEL_ORDER.map((level) => {
          const look = LEVELS[level];
          const Icon = look.icon;
          const active = filter.levels.includes(level);
          return (
            <Tooltip key={level} label={`${look.label} ${active ? 'ausblenden' : 'anzeigen'}`}>
              <button
                type="button"
                className={classes.filter}
                data-level={level}
                aria-pressed={active}
                aria-label={look.label}
                onClick={() => toggleLevel(level)}
              >
                <Icon size={14} aria-hidden />
                <span className={classes.filterLabel}>{look.label}</span>
              </button>
            </Tooltip>
          );
        })}
      </div>
      <span className={classes.count}>
        {countText(filter, searchQuery, entryCount, filteredCount)}
      </span>
      <div className={classes.actions}>
        <ToolbarAction label="Logs exportieren" disabled={empty} onClick={onExport}>
          <Download size={14} />
        </ToolbarAction>
        <ToolbarAction label="Alle Logs löschen" danger disabled={empty} onClick={onClear}>
          <Trash2 size={14} />
        </ToolbarAction>
      </div>
    </div>
  );
}

interface ToolbarActionProps {
  label: string;
  danger?: boolean;
  disabled: boolean;
  onClick: () => void;
  children: ReactNode;
}

function ToolbarAction({ label, danger = false, disabled, onClick, children }: ToolbarActionProps) {
  return (
    <IconButton
      label={label}
      icon={children}
      size={28}
      className={danger ? classes.danger : undefined}
      disabled={disabled}
      onClick={onClick}
    />
  );
}
