import { create } from 'zustand';

/** A message the user must see even when the view that caused it is gone (a dialog that closed). */
export interface Notice {
  id: number;
  title: string;
  message: string;
}

export interface NoticeStoreState {
  notices: Notice[];
  show(title: string, message: string): void;
  dismiss(id: number): void;
}

export function createNoticeStore() {
  let nextId = 1;
  return create<NoticeStoreState>()((set) => ({
    notices: [],
    show(title, message) {
      const notice = { id: nextId++, title, message };
      set((s) => ({ notices: [...s.notices, notice] }));
    },
    dismiss(id) {
      set((s) => ({ notices: s.notices.filter((n) => n.id !== id) }));
    },
  }));
}

/** The page's notices; each stays until the user closes it. */
export const useNoticeStore = createNoticeStore();
