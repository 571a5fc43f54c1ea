import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import type { ConnectionState, ConnectionStatus, ServerConfig } from '../types';
import { SAVED_VERSION, savedStorage } from './persistence';

export const CONNECTIONS_STORAGE_KEY = 'sondrel-connections';

export type NewServerFields = Pick<
  ServerConfig,
  'name' | 'host' | 'port' | 'username' | 'database' | 'sslMode'
>;

interface SavedConnections {
  servers: ServerConfig[];
}

export interface ConnectionStoreState extends SavedConnections {
  connectionStates: Record<string, ConnectionState>;
  addServer(fields: NewServerFields): string;
  updateServer(id: string, fields: Partial<Omit<ServerConfig, 'id'>>): void;
  removeServer(id: string): void;
  updateConnectionStatus(id: string, status: ConnectionStatus, errorMessage?: string): void;
  /** The server's session was lost and could not be opened again: not connected, with the reason. */
  markSessionLost(id: string, reason: string): void;
  /** Puts back a state read earlier, as it was (its connection time included). */
  restoreConnectionState(state: ConnectionState): void;
  getServerById(id: string): ServerConfig | undefined;
}

function isRecord(value: unknown): boolean {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Takes the saved servers, keeping the initial list when they are unusable. Earlier versions also
 * saved the id of the server connected last, which nothing read: it is passed over.
 */
function mergeSaved(saved: unknown, current: ConnectionStoreState): ConnectionStoreState {
  if (typeof saved !== 'object' || saved === null) return current;
  const { servers } = saved as Partial<Record<keyof SavedConnections, unknown>>;
  // Entries that are not records would break every view that lists servers.
  if (!Array.isArray(servers)) return current;
  return {
    ...current,
    servers: servers.filter((server): server is ServerConfig => isRecord(server)),
  };
}

export function createConnectionStore(getStorage?: () => Storage) {
  return create<ConnectionStoreState>()(
    persist(
      (set, get) => ({
        servers: [],
        connectionStates: {},

        addServer(fields) {
          const id = crypto.randomUUID();
          const { name, host, port, username, database, sslMode } = fields;
          const server: ServerConfig = {
            id,
            name,
            host,
            port,
            username,
            database,
            sslMode,
            createdAt: new Date().toISOString(),
          };
          set((s) => ({ servers: [...s.servers, server] }));
          return id;
        },

        updateServer(id, fields) {
          set((s) => ({
            servers: s.servers.map((server) =>
              server.id === id ? { ...server, ...fields, id } : server,
            ),
          }));
        },

        removeServer(id) {
          set((s) => {
            const connectionStates = { ...s.connectionStates };
            delete connectionStates[id];
            return {
              servers: s.servers.filter((server) => server.id !== id),
              connectionStates,
            };
          });
        },

        updateConnectionStatus(id, status, errorMessage) {
          set((s) => {
            const previous = s.connectionStates[id];
            const next: ConnectionState = { serverId: id, status };
            if (errorMessage !== undefined) next.errorMessage = errorMessage;
            const connectedAt =
              status === 'connected' ? new Date().toISOString() : previous?.connectedAt;
            if (connectedAt !== undefined) next.connectedAt = connectedAt;
            return { connectionStates: { ...s.connectionStates, [id]: next } };
          });
        },

        markSessionLost(id, reason) {
          set((s) => {
            const next: ConnectionState = {
              serverId: id,
              status: 'error',
              errorMessage: reason,
              lost: true,
            };
            const connectedAt = s.connectionStates[id]?.connectedAt;
            if (connectedAt !== undefined) next.connectedAt = connectedAt;
            return { connectionStates: { ...s.connectionStates, [id]: next } };
          });
        },

        restoreConnectionState(state) {
          set((s) => ({ connectionStates: { ...s.connectionStates, [state.serverId]: state } }));
        },

        getServerById(id) {
          return get().servers.find((server) => server.id === id);
        },
      }),
      {
        name: CONNECTIONS_STORAGE_KEY,
        version: SAVED_VERSION,
        storage: savedStorage<SavedConnections>(getStorage),
        partialize: (s): SavedConnections => ({ servers: s.servers }),
        merge: (saved, current) => mergeSaved(saved, current),
      },
    ),
  );
}

/** The page's one connection store, read from local storage when the script starts. */
export const useConnectionStore = createConnectionStore();

/** Whether any server is connected right now. */
export function hasConnectedServer(states: Record<string, ConnectionState>): boolean {
  return Object.values(states).some((state) => state.status === 'connected');
}

/** A server the main area names while no server is connected, with why it is not. */
export interface UnreachableServer {
  server: ServerConfig;
  reason: string;
  /** Its session ended under it, rather than a connect failing. */
  lost: boolean;
}

/**
 * The servers whose failure would otherwise go unseen while no server is connected: each whose
 * session was lost, and each whose connect failed while tabs of it wait to be shown again.
 */
export function unreachableServers(
  servers: ServerConfig[],
  states: Record<string, ConnectionState>,
  serversWithTabs: ReadonlySet<string>,
): UnreachableServer[] {
  return servers.flatMap((server) => {
    const state = states[server.id];
    if (state?.status !== 'error') return [];
    const lost = state.lost === true;
    if (!lost && !serversWithTabs.has(server.id)) return [];
    return [{ server, reason: state.errorMessage ?? 'Connection failed', lost }];
  });
}
