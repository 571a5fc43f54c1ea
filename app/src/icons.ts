// One icon table for the catalogue tree and the tab bar: a node's icon name or type to a lucide icon.
import {
  Columns3,
  Database,
  Eye,
  FileCode,
  Folder,
  ListOrdered,
  SquareFunction,
  SquareTerminal,
  Table,
  User,
  Users,
  type LucideIcon,
} from 'lucide-react';

export const ICON_MAP: Readonly<Record<string, LucideIcon>> = {
  database: Database,
  server: Database,
  folder: Folder,
  schema: Folder,
  table: Table,
  tables: Table,
  view: Eye,
  views: Eye,
  eye: Eye,
  column: Columns3,
  columns: Columns3,
  function: SquareFunction,
  functions: SquareFunction,
  'function-square': SquareFunction,
  index: ListOrdered,
  indexes: ListOrdered,
  'list-ordered': ListOrdered,
  user: User,
  users: Users,
  queryEditor: SquareTerminal,
  'terminal-square': SquareTerminal,
  query: FileCode,
  'file-code': FileCode,
};

/** The icon for a node's icon name, else its type, else the given fallback. */
export function iconFor(
  icon: string | undefined,
  type: string | undefined,
  fallback: LucideIcon,
): LucideIcon {
  const known = (key: string | undefined) =>
    key !== undefined && Object.hasOwn(ICON_MAP, key) ? ICON_MAP[key] : undefined;
  return known(icon) ?? known(type) ?? fallback;
}
