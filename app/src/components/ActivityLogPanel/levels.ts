import { Bug, CircleX, Info, TriangleAlert, type LucideIcon } from 'lucide-react';
import type { ActivityLogLevel } from '../../stores/ActivityLogStore';

export interface LevelLook {
  icon: LucideIcon;
  /** Label of the filter button. */
  label: string;
  /** Name in the details pane and the copied text. */
  name: string;
}

export const LEVEL_ORDER: ActivityLogLevel[] = ['debug', 'info', 'warning', 'error'];

export const LEVELS: Record<ActivityLogLevel, LevelLook> = {
  debug: {
    icon: Bug,
    label: 'Debug',
    name: 'Debug',
  },
  info: {
    icon: Info,
    label: 'Info',
    name: 'Information',
  },
  warning: {
    icon: TriangleAlert,
    label: 'Warning',
    name: 'Warnung',
  },
  error: {
    icon: CircleX,
    label: 'Error',
    name: 'Fehler',
  },
};
