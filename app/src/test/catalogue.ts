// Small records for the tree's tests, shaped as the back end answers them.
import type { ColumnInfo, TableInfo } from '../api/types';
import { useAppActivityLog } from '../stores/ActivityLogStore';
import { useConnectionStore, type NewServerFields } from '../stores/ConnectionStore';
import { useNoticeStore } from '../stores/NoticeStore';
import { useQueryStore } from '../stores/QueryStore';
import { useTabStore } from '../stores/TabStore';
import { useTransactionStore } from '../stores/TransactionStore';
import { useTreeStore } from '../stores/TreeStore';

export const LOCAL_SERVER: NewServerFields = {
  name: 'Local',
  host: 'localhost',
  port: 5432,
  username: 'postgres',
  database: 'postgres',
  sslMode: 'prefer',
};

export function tableInfo(schemaName: string, tableName: string, estimatedRowCount = 0): TableInfo {
  return {
    schemaName,
    tableName,
    estimatedRowCount,
    sizeBytes: 8192,
    hasOid: false,
    primaryKeyColumns: [],
  };
}

export function columnInfo(name: string, dataType: string, isPrimaryKey = false): ColumnInfo {
  return { name, dataType, isNullable: !isPrimaryKey, isPrimaryKey, ordinalPosition: 1 };
}

const EMPTY_TREE = useTreeStore.getState();

/** Empties the page's stores that the tree reads and writes. */
export function resetPageStores() {
  useTreeStore.setState(EMPTY_TREE, true);
  useConnectionStore.setState({ servers: [], connectionStates: {} });
  useTabStore.setState({ tabs: [], activeTabId: null });
  useQueryStore.setState({ queries: {} });
  useAppActivityLog.getState().clearEntries();
  useNoticeStore.setState({ notices: [] });
  useTransactionStore.setState({ byServer: {} });
}
