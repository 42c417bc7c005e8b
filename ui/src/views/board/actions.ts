// What the board's buttons and drops do: each one calls an operation of the engine or the board
// and puts its outcome where the board shows it (notices.ts). The components call these and hold
// no logic of their own beyond which button is in flight.
import { board, boardStore } from '../../board/store';
import type { ColumnId } from '../../board/types';
import { bannerStore } from '../../engine/banner';
import { findCard } from '../../engine/boardAccess';
import { queuedNotice } from '../../engine/engine';
import { engine, races } from '../../engine/index';
import type { RaceVariant } from '../../engine/race';
import { openReview } from '../review/open';
import { decideDrop } from './boardLogic';
import { clearErrors, setLocalError, setWorkspaceError, showInfoNotice } from './notices';
import { activeCards } from '../../board/operations';
import { errorMessage } from '../../util/errorMessage';

const cardOf = (cardId: string) => findCard(boardStore.getState(), cardId);

// Start agent, from its button or a drop on "in-progress".
export async function startFromBoard(cardId: string): Promise<void> {
  clearErrors();
  bannerStore.clear();
  const card = cardOf(cardId);
  if (!card) return;
  const result = await engine.startCard(card);
  if (result.error !== undefined) setLocalError(result.error);
  else if (result.queued) showInfoNotice(queuedNotice(card.title));
}

export async function runAgain(cardId: string): Promise<void> {
  clearErrors();
  const result = await engine.runAgain(cardId);
  if (result.error !== undefined) setWorkspaceError(result.error);
  else if (result.notice !== undefined) showInfoNotice(result.notice);
}

export async function stopAgent(cardId: string): Promise<void> {
  clearErrors();
  try {
    await engine.stopAgent(cardId);
  } catch (error) {
    setWorkspaceError(errorMessage(error));
  }
}

// Opens the card's interactive session and shows it in the terminal view.
export async function openShell(cardId: string): Promise<void> {
  clearErrors();
  try {
    await engine.openShell(cardId);
    board.setMainView('terminal');
    board.focusTask(cardId);
  } catch (error) {
    setWorkspaceError(errorMessage(error));
  }
}

export async function sendBackToTasks(cardId: string): Promise<void> {
  clearErrors();
  await engine.sendBackToTasks(cardId);
}

export async function moveToReview(cardId: string): Promise<void> {
  clearErrors();
  await engine.moveToReview(cardId);
}

export function leaveQueue(cardId: string): void {
  clearErrors();
  engine.leaveQueue(cardId);
}

export async function startRace(cardId: string, variant: RaceVariant): Promise<void> {
  clearErrors();
  bannerStore.clear();
  const outcome = await races.startRace(cardId, variant);
  if (outcome.error !== undefined) setLocalError(outcome.error);
  else if (outcome.message !== undefined) showInfoNotice(outcome.message);
}

export function dropCard(cardId: string, target: ColumnId | null): void {
  const decision = decideDrop(cardOf(cardId), target);
  if (decision.kind === 'ignore') return;
  if (decision.kind === 'start') {
    void startFromBoard(cardId);
    return;
  }
  clearErrors();
  if (decision.kind === 'refuse') setLocalError(decision.message);
  else board.moveCard(cardId, decision.columnId);
}

export function openReviewOf(cardId: string): void {
  const card = cardOf(cardId);
  if (card) openReview(card, activeCards(boardStore.getState()));
}

// A click on the tile outside its controls: the context target is cleared when it is this card,
// else the card becomes focused.
export function selectTile(cardId: string): void {
  if (boardStore.getState().contextTargetCardId === cardId) board.setContextTargetCardId(null);
  else board.focusTask(cardId);
}
