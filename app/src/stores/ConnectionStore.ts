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
  activeServerId: string | null;
}

export interface ConnectionStoreState extends SavedConnections {
  connectionStates: Record<string, ConnectionState>;
  addServer(fields: NewServerFields): string;
  updateServer(id: string, fields: Partial<Omit<ServerConfig, 'id'>>): void;
  removeServer(id: string): void;
  setActiveServer(id: string | null): void;
  updateConnectionStatus(id: string, status: ConnectionStatus, errorMessage?: string): void;
  /** The server's session was lost and could not be opened again: not connected, with the reason. */
  markSessionLost(id: string, reason: string): void;
  getServerById(id: string): ServerConfig | undefined;
}

function isRecord(value: unknown): boolean {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Takes the saved members one by one, keeping the initial value where a member is unusable. */
function mergeSaved(saved: unknown, current: ConnectionStoreState): ConnectionStoreState {
  if (typeof saved !== 'object' || saved === null) return current;
  const { servers, activeServerId } = saved as Partial<Record<keyof SavedConnections, unknown>>;
  const next = { ...current };
  // Entries that are not records would break every view that lists servers.
  if (Array.isArray(servers)) {
    next.servers = servers.filter((server): server is ServerConfig => isRecord(server));
  }
  if (typeof activeServerId === 'string' || activeServerId === null) {
    next.activeServerId = activeServerId;
  }
  return next;
}

export function createConnectionStore(getStorage?: () => Storage) {
  return create<ConnectionStoreState>()(
    persist(
      (set, get) => ({
        servers: [],
        connectionStates: {},
        activeServerId: null,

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
              activeServerId: s.activeServerId === id ? null : s.activeServerId,
            };
          });
        },

        setActiveServer(id) {
          set({ activeServerId: id });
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

        getServerById(id) {
          return get().servers.find((server) => server.id === id);
        },
      }),
      {
        name: CONNECTIONS_STORAGE_KEY,
        version: SAVED_VERSION,
        storage: savedStorage<SavedConnections>(getStorage),
        partialize: (s): SavedConnections => ({
          servers: s.servers,
          activeServerId: s.activeServerId,
        }),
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
