// The moves a user makes by hand on a card under way: stop its agent, send it back to Tasks, move
// it to review.
import { callCore } from '../bridge/commands';
import { findCard, type BoardHandle } from './boardAccess';
import type { CardTransitions } from './transitions';

export function createUserMoves(
  board: BoardHandle,
  transitions: CardTransitions,
  refreshDiffStats: (cardId: string) => Promise<void>,
) {
  // Stop: the card stays "running" until the core reports the cancelled run; that end is applied
  // like any other.
  async function stopAgent(cardId: string): Promise<void> {
    await callCore('cancel_agent_task', { cardId });
  }

  async function sendBackToTasks(cardId: string): Promise<void> {
    if (findCard(board.store.getState(), cardId)?.agentStatus === 'running') {
      await callCore('cancel_agent_task', { cardId }).catch(() => undefined);
    }
    await callCore('close_card_pty', { cardId }).catch(() => undefined);
    transitions.sendBack(cardId);
  }

  async function moveToReview(cardId: string): Promise<void> {
    transitions.moveToReview(cardId);
    await refreshDiffStats(cardId);
  }

  return { stopAgent, sendBackToTasks, moveToReview };
}
