// The views that the first screen does not show, each in a script chunk of its own: the page paints
// its shell first, then loads these while it waits for the user (every chunk is one of the
// program's own files).
import { use, type ComponentType } from 'react';
import type { ActivityLogPanelProps } from '../ActivityLogPanel/ActivityLogPanel';
import type { FunctionSourceViewProps } from '../FunctionSourceView/FunctionSourceView';
import type { IndexDetailViewProps } from '../IndexDetailView/IndexDetailView';
import type { RoleDetailViewProps } from '../RoleDetailView/RoleDetailView';
import type { ServerDialogProps } from '../ServerDialog/ServerDialog';
import type { ServerStatsPanelProps } from '../ServerStatsPanel/ServerStatsPanel';
import type { TableDataViewProps } from '../TableDataView/TableDataView';
import type { QueryLayoutProps } from './QueryLayout';

interface LazyView<P> {
  (props: P): React.JSX.Element;
  load(): Promise<unknown>;
}

/**
 * A view drawn from a module loaded on first use. Unlike React's `lazy`, a view whose module has
 * arrived draws at once, so a view preloaded behind the shell never shows its empty fallback.
 */
function lazyView<P extends object>(
  loadModule: () => Promise<Record<string, unknown>>,
  name: string,
): LazyView<P> {
  let component: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const load = () =>
    (loading ??= loadModule().then(
      (module) => (component = module[name] as ComponentType<P>),
      (error: unknown) => {
        // The next use tries again.
        loading = undefined;
        throw error;
      },
    ));
  function View(props: P) {
    const Loaded = component ?? use(load());
    return <Loaded {...props} />;
  }
  View.load = load;
  return View;
}

export const QueryLayout = lazyView<QueryLayoutProps>(() => import('./QueryLayout'), 'QueryLayout');
export const TableDataView = lazyView<TableDataViewProps>(
  () => import('../TableDataView/TableDataView'),
  'TableDataView',
);
export const FunctionSourceView = lazyView<FunctionSourceViewProps>(
  () => import('../FunctionSourceView/FunctionSourceView'),
  'FunctionSourceView',
);
export const RoleDetailView = lazyView<RoleDetailViewProps>(
  () => import('../RoleDetailView/RoleDetailView'),
  'RoleDetailView',
);
export const IndexDetailView = lazyView<IndexDetailViewProps>(
  () => import('../IndexDetailView/IndexDetailView'),
  'IndexDetailView',
);
export const ServerStatsPanel = lazyView<ServerStatsPanelProps>(
  () => import('../ServerStatsPanel/ServerStatsPanel'),
  'ServerStatsPanel',
);
export const ActivityLogPanel = lazyView<ActivityLogPanelProps>(
  () => import('../ActivityLogPanel/ActivityLogPanel'),
  'ActivityLogPanel',
);

// The server dialog with its form fields and their libraries, an eighth of the page's script.
export const ServerDialog = lazyView<ServerDialogProps>(
  () => import('../ServerDialog/ServerDialog'),
  'ServerDialog',
);

const views = [
  QueryLayout,
  TableDataView,
  FunctionSourceView,
  RoleDetailView,
  IndexDetailView,
  ServerStatsPanel,
  ActivityLogPanel,
  ServerDialog,
];

/** Loads every view's module. */
export function loadViews(): Promise<unknown> {
  return Promise.all(views.map((view) => view.load()));
}

/** Starts loading every view once the first frame is on screen. */
export function preloadViews() {
  // A timer inside the frame callback runs once that frame has been painted.
  requestAnimationFrame(() =>
    setTimeout(() => {
      loadViews().catch((error: unknown) =>
        console.warn('[AppLayout] View preload failed:', error),
      );
    }, 0),
  );
}
