import { afterEach, describe, expect, it, vi } from 'vitest';
import { INFO_NOTICE_MS } from './boardLogic';
import { clearErrors, noticeStore, setLocalError, setWorkspaceError, showInfoNotice } from './notices';

afterEach(() => vi.useRealTimers());

describe('board notices', () => {
  it('removes an info notice after its time, counted from the latest one', () => {
    vi.useFakeTimers();
    showInfoNotice('first');
    vi.advanceTimersByTime(INFO_NOTICE_MS - 1000);
    showInfoNotice('second');
    vi.advanceTimersByTime(INFO_NOTICE_MS - 1);
    expect(noticeStore.getState().info).toBe('second');
    vi.advanceTimersByTime(1);
    expect(noticeStore.getState().info).toBe('');
  });

  it('keeps errors until an action clears them', () => {
    setWorkspaceError('stop failed');
    setLocalError('drop refused');
    expect(noticeStore.getState()).toMatchObject({ workspaceError: 'stop failed', localError: 'drop refused' });
    clearErrors();
    expect(noticeStore.getState()).toMatchObject({ workspaceError: '', localError: '' });
  });
});
