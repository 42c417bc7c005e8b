// The engine's way into the board. A run belongs to the project its card lives in, which need
// not be the project on screen: a run that ends while another project is shown must still move
// its card and keep its log. The board's operations act on the active project, so each change
// here is applied with the card's own project made active for that one step.
import type { createBoard } from '../board/store';
import * as ops from '../board/operations';
import type { BoardState, Card, CardPatch, ColumnId, Project } from '../board/types';
import type { CardStep } from './lifecycle';

// The board and its operations; the storage health is the shell's concern, not the engine's.
export type BoardHandle = Pick<ReturnType<typeof createBoard>, 'store' | 'actions'>;

export function findCardProject(state: BoardState, cardId: string): Project | undefined {
  return state.projects.find((project) => project.cards.some((card) => card.id === cardId));
}

export function findCard(state: BoardState, cardId: string): Card | undefined {
  return findCardProject(state, cardId)?.cards.find((card) => card.id === cardId);
}

// Runs an active-project operation on the given project, leaving the selection as it was.
export function inProject(
  state: BoardState,
  projectId: string,
  change: (state: BoardState) => BoardState,
): BoardState {
  if (state.activeProjectId === projectId) return change(state);
  const changed = change({ ...state, activeProjectId: projectId });
  if (changed.projects === state.projects) return state;
  return {
    ...changed,
    activeProjectId: state.activeProjectId,
    focusedCardId: state.focusedCardId,
    contextTargetCardId: state.contextTargetCardId,
  };
}

// Card changes addressed by card id, whichever project holds the card; a card that is gone is
// left alone.
export function cardWriter(board: BoardHandle, now: () => number) {
  const onCard = (cardId: string, change: (state: BoardState) => BoardState) =>
    board.actions.apply((state) => {
      const project = findCardProject(state, cardId);
      return project ? inProject(state, project.id, change) : state;
    });
  return {
    patch: (cardId: string, patch: CardPatch) => onCard(cardId, (s) => ops.updateCard(s, cardId, patch, now())),
    move: (cardId: string, columnId: ColumnId) => onCard(cardId, (s) => ops.moveCard(s, cardId, columnId, now())),
    archive: (cardId: string) => onCard(cardId, (s) => ops.archiveCard(s, cardId, now())),
    // One step of the card's lifecycle, as one write: the move first, then the fields.
    step: (cardId: string, step: CardStep) =>
      onCard(cardId, (s) => {
        const moved = step.columnId === undefined ? s : ops.moveCard(s, cardId, step.columnId, now());
        return ops.updateCard(moved, cardId, step.patch, now());
      }),
    remove: (cardId: string) => onCard(cardId, (s) => ops.removeCard(s, cardId, now())),
  };
}
