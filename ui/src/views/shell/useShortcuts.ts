// Registers the keyboard shortcuts for the life of the shell.
import { useEffect } from 'react';
import { attentionStore } from '../../board/attention';
import { activeCards, activeMainView } from '../../board/operations';
import { board, boardStore } from '../../board/store';
import { transportKind } from '../../bridge';
import { shellStore } from './shellStore';
import { nextWaitingCard, shortcutFor, type ShortcutAction } from './shortcuts';
import { sidebarTasks } from './taskList';
import { startFromBoard } from '../board/actions';

function focusFromSidebar(cardId: string): void {
  board.focusTask(cardId);
  board.setLeftSidebarTab('tasks');
}

function isInDialogOrField(target: EventTarget | null): boolean {
  if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return true;
  return target instanceof HTMLElement && target.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

// Answers whether the action was taken, so that a key press that did nothing is left alone.
function perform(action: ShortcutAction): boolean {
  const state = boardStore.getState();
  switch (action.kind) {
    case 'cheatsheet':
      shellStore.setState((shell) => ({ cheatsheetOpen: !shell.cheatsheetOpen }));
      return true;
    case 'new-card':
      shellStore.setState({ newCardOpen: true });
      return true;
    case 'search': {
      board.setMainView('board');
      requestAnimationFrame(() => document.getElementById('zarn-board-search')?.focus());
      return true;
    }
    case 'next-waiting': {
      const order = sidebarTasks(activeCards(state)).map((card) => card.id);
      const next = nextWaitingCard(order, attentionStore.getState().waitingCardIds, state.focusedCardId);
      if (next !== null) focusFromSidebar(next);
      return next !== null;
    }
    case 'toggle-view': {
      const view = activeMainView(state);
      if (view === 'board' && state.focusedCardId === null) return true;
      board.setMainView(view === 'board' ? 'terminal' : 'board');
      return true;
    }
    case 'focus-position': {
      const card = sidebarTasks(activeCards(state))[action.position - 1];
      if (card) focusFromSidebar(card.id);
      return card !== undefined;
    }
    case 'start-focused': {
      const card = activeCards(state).find((candidate) => candidate.id === state.focusedCardId);
      if (card?.columnId !== 'tasks' || card.queued === true) return false;
      void startFromBoard(card.id);
      return true;
    }
  }
}

export function useShortcuts(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutFor(event, transportKind());
      // Ctrl+Enter in a field sends or saves what is typed there, and an open dialog has the keys.
      if (action?.kind === 'start-focused' && (event.defaultPrevented || isInDialogOrField(event.target))) return;
      if (action && perform(action)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
