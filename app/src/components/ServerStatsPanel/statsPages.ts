import { getStats, listFunctions, listIndexes, listUsers } from '../../api/commands';
import type { DatabaseFunction, DatabaseIndex, DatabaseStats, DatabaseUser } from '../../api/types';

// The panel's four pages and the command each one fetches with.

export const STATS_PAGES = ['stats', 'users', 'functions', 'indexes'] as const;
export type StatsPage = (typeof STATS_PAGES)[number];

export interface StatsData {
  stats: DatabaseStats | null;
  users: DatabaseUser[];
  functions: DatabaseFunction[];
  indexes: DatabaseIndex[];
}

export const EMPTY_STATS_DATA: StatsData = { stats: null, users: [], functions: [], indexes: [] };

/** Fetches one page and answers with the part of the data it replaces. */
export async function fetchStatsPage(
  page: StatsPage,
  serverId: string,
): Promise<Partial<StatsData>> {
  switch (page) {
    case 'stats':
      return { stats: (await getStats(serverId)).stats };
    case 'users':
      return { users: (await listUsers(serverId)).users };
    case 'functions':
      return { functions: (await listFunctions(undefined, serverId)).functions };
    case 'indexes':
      return { indexes: (await listIndexes(undefined, undefined, serverId)).indexes };
  }
}

export function pageLabel(page: StatsPage): string {
  return page[0].toUpperCase() + page.slice(1);
}
