import { create } from 'zustand';
import type { QueryDocument } from '../types';

export const MAX_QUERIES_PER_SERVER = 10;

export interface QueryStoreState {
  queries: Record<string, QueryDocument[]>;
  maxQueriesPerServer: number;
  createQuery(serverId: string): QueryDocument | undefined;
  deleteQuery(serverId: string, queryId: string): void;
  updateQueryText(serverId: string, queryId: string, text: string): void;
  getQueriesForServer(serverId: string): QueryDocument[];
  canCreateQuery(serverId: string): boolean;
  getQuery(serverId: string, queryId: string): QueryDocument | undefined;
}

const NUMBERED_NAME = /^Query (\d+)$/;

/** "Query " and one more than the highest number in use, or "Query 1". */
export function nextQueryName(documents: QueryDocument[]): string {
  let highest = 0;
  for (const doc of documents) {
    const match = NUMBERED_NAME.exec(doc.name);
    if (match) highest = Math.max(highest, Number(match[1]));
  }
  return `Query ${highest + 1}`;
}

export function newQueryId(now: number, random: number = Math.random()): string {
  const fraction = random.toString(36).split('.')[1] ?? '';
  return `q-${now}-${fraction.slice(0, 6)}`;
}

export function createQueryStore() {
  return create<QueryStoreState>()((set, get) => ({
    queries: {},
    maxQueriesPerServer: MAX_QUERIES_PER_SERVER,

    createQuery(serverId) {
      const documents = get().getQueriesForServer(serverId);
      if (documents.length >= get().maxQueriesPerServer) return undefined;
      const now = Date.now();
      const doc: QueryDocument = {
        id: newQueryId(now),
        serverId,
        name: nextQueryName(documents),
        text: '',
        createdAt: now,
        lastModifiedAt: now,
      };
      set((s) => ({ queries: { ...s.queries, [serverId]: [...documents, doc] } }));
      return doc;
    },

    deleteQuery(serverId, queryId) {
      set((s) => ({
        queries: {
          ...s.queries,
          [serverId]: (s.queries[serverId] ?? []).filter((doc) => doc.id !== queryId),
        },
      }));
    },

    updateQueryText(serverId, queryId, text) {
      const now = Date.now();
      set((s) => ({
        queries: {
          ...s.queries,
          [serverId]: (s.queries[serverId] ?? []).map((doc) =>
            doc.id === queryId ? { ...doc, text, lastModifiedAt: now } : doc,
          ),
        },
      }));
    },

    getQueriesForServer(serverId) {
      return get().queries[serverId] ?? [];
    },

    canCreateQuery(serverId) {
      return get().getQueriesForServer(serverId).length < get().maxQueriesPerServer;
    },

    getQuery(serverId, queryId) {
      return get()
        .getQueriesForServer(serverId)
        .find((doc) => doc.id === queryId);
    },
  }));
}

/** The page's query documents; memory only. */
export const useQueryStore = createQueryStore();
