// Where each server's one session stands towards a transaction block, as the back end reported it
// with the latest answer of a statement; memory only. Every query tab of a server shares the
// session, so they all read the same record.
import { create } from 'zustand';
import type { TransactionStatus } from '../api/types';

/** A session inside a transaction block: the states that a Disconnect or a close would roll back. */
type OpenTransaction = Exclude<TransactionStatus, 'idle'>;

export interface TransactionStoreState {
  /** By server id; a server that is not inside a transaction block has no entry. */
  byServer: Record<string, OpenTransaction>;
  /**
   * Records a server's state; 'idle' also when its session ended (disconnected, removed, lost,
   * or replaced by a new connect), which ends any transaction on it.
   */
  setTransactionStatus(serverId: string, status: TransactionStatus): void;
}

export function createTransactionStore() {
  return create<TransactionStoreState>()((set) => ({
    byServer: {},
    setTransactionStatus(serverId, status) {
      set((s) => {
        if ((s.byServer[serverId] ?? 'idle') === status) return s;
        const byServer = { ...s.byServer };
        if (status === 'idle') delete byServer[serverId];
        else byServer[serverId] = status;
        return { byServer };
      });
    },
  }));
}

/** The page's transaction states. */
export const useTransactionStore = createTransactionStore();

/** The server's state ('idle' when it has no entry). */
export function transactionOf(
  state: { readonly byServer: Readonly<Record<string, TransactionStatus>> },
  serverId: string,
): TransactionStatus {
  return state.byServer[serverId] ?? 'idle';
}
