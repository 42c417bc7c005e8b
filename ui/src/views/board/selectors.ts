// Board reads shared by the tiles. Each tile looks its card up on every board change, so the
// lookup goes through an index built once per cards array instead of a scan per tile.
import { activeCards, activeProject } from '../../board/operations';
import type { BoardState, Card } from '../../board/types';
import { queuePosition } from '../../engine/engine';
import { racePartner } from '../../engine/race';

const indexes = new WeakMap<readonly Card[], Map<string, Card>>();

export function activeCard(state: BoardState, cardId: string): Card | undefined {
  const cards = activeCards(state);
  let index = indexes.get(cards);
  if (!index) {
    index = new Map(cards.map((card) => [card.id, card]));
    indexes.set(cards, index);
  }
  return index.get(cardId);
}

export function activePartner(state: BoardState, cardId: string): Card | undefined {
  const card = activeCard(state, cardId);
  return card?.raceGroupId === undefined ? undefined : racePartner(activeCards(state), card);
}

export function activeQueuePosition(state: BoardState, cardId: string): number {
  return activeCard(state, cardId)?.queued === true ? queuePosition(activeProject(state), cardId) : 0;
}
