import { Bug, CircleX, Info, TriangleAlert, type LucideIcon } from 'lucide-react';
import type { ActivityLogLevel } from './activityLogStore';

export interface LevelLook {
  icon: LucideIcon;
  /** Label of the filter button. */
  label: string;
  /** Name in the details pane and the copied text. */
  name: string;
  color: string;
  tint: string;
}

export const LEVEL_ORDER: ActivityLogLevel[] = ['debug', 'info', 'warning', 'error'];

export const LEVELS: Record<ActivityLogLevel, LevelLook> = {
  debug: {
    icon: Bug,
    label: 'Debug',
    name: 'Debug',
    color: '#8b5cf6',
    tint: 'rgba(139, 92, 246, 0.1)',
  },
  info: {
    icon: Info,
    label: 'Info',
    name: 'Information',
    color: '#3b82f6',
    tint: 'rgba(59, 130, 246, 0.1)',
  },
  warning: {
    icon: TriangleAlert,
    label: 'Warning',
    name: 'Warnung',
    color: '#f59e0b',
    tint: 'rgba(245, 158, 11, 0.1)',
  },
  error: {
    icon: CircleX,
    label: 'Error',
    name: 'Fehler',
    color: '#ef4444',
    tint: 'rgba(239, 68, 68, 0.1)',
  },
};
