// Which of the board's dialogs are open. The board and the terminal view open them; the dialog
// hosts (cards/CardDialogs, review/ReviewDialogs) show them. Never persisted. The new-card dialog
// is the shell's (`shellStore.newCardOpen`), since its shortcut and the sidebar open it too.
import { createStore, useStore } from 'zustand';

export interface DialogState {
  // The card whose edit dialog is open.
  editingCardId: string | null;
  importOpen: boolean;
  // The card whose review dialog is open.
  reviewCardId: string | null;
  // The card whose race comparison is open (either side of the race).
  raceReviewCardId: string | null;
}

export const dialogStore = createStore<DialogState>(() => ({
  editingCardId: null,
  importOpen: false,
  reviewCardId: null,
  raceReviewCardId: null,
}));

export function useDialogs<T>(selector: (state: DialogState) => T): T {
  return useStore(dialogStore, selector);
}
