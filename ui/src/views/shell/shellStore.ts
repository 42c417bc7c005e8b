// The shell's own state, kept for the life of the window and never persisted.
import { createStore, useStore } from 'zustand';
import type { AvailableUpdate } from '../../agents/updateCheck';

export interface ShellState {
  settingsOpen: boolean;
  cheatsheetOpen: boolean;
  newCardOpen: boolean;
  sidebarCollapsed: boolean;
  toast: string;
  update: AvailableUpdate | null;
}

export const shellStore = createStore<ShellState>(() => ({
  settingsOpen: false,
  cheatsheetOpen: false,
  newCardOpen: false,
  sidebarCollapsed: false,
  toast: '',
  update: null,
}));

export function useShell<T>(selector: (state: ShellState) => T): T {
  return useStore(shellStore, selector);
}

export const TOAST_MS = 3500;
let toastTimer: ReturnType<typeof setTimeout> | undefined;

export function showToast(text: string): void {
  clearTimeout(toastTimer);
  shellStore.setState({ toast: text });
  toastTimer = setTimeout(() => shellStore.setState({ toast: '' }), TOAST_MS);
}
