// The messages of the board's own making, shown above the columns: a tinted info notice that
// removes itself after a while, the workspace error (set by actions the terminal view shares:
// Stop agent, Run again, Open shell) and the board's local error (starts, drops, races). Errors
// stay until the next action clears them. Not persisted.
import { createStore, useStore } from 'zustand';
import { INFO_NOTICE_MS } from './boardLogic';

export interface NoticeState {
  info: string;
  workspaceError: string;
  localError: string;
}

export const noticeStore = createStore<NoticeState>(() => ({ info: '', workspaceError: '', localError: '' }));

let infoTimer: ReturnType<typeof setTimeout> | undefined;

export function showInfoNotice(text: string): void {
  clearTimeout(infoTimer);
  noticeStore.setState({ info: text });
  infoTimer = setTimeout(() => noticeStore.setState({ info: '' }), INFO_NOTICE_MS);
}

export function setWorkspaceError(text: string): void {
  noticeStore.setState({ workspaceError: text });
}

export function setLocalError(text: string): void {
  noticeStore.setState({ localError: text });
}

export function clearErrors(): void {
  noticeStore.setState({ workspaceError: '', localError: '' });
}

export function useNotices<T>(selector: (state: NoticeState) => T): T {
  return useStore(noticeStore, selector);
}
