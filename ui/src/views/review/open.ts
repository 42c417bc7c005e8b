// What a card's "Review Diff" button opens: the race comparison while both attempts of a race
// wait in review, else the card's own review.
import type { Card } from '../../board/types';
import { racePartner } from '../../engine/race';
import { dialogStore, type DialogState } from '../dialogs';

export function reviewDialogFor(card: Card, cards: readonly Card[]): Partial<DialogState> {
  const partner = racePartner(cards, card);
  const comparable =
    partner !== undefined &&
    partner.archived !== true &&
    partner.columnId === 'in-review' &&
    card.columnId === 'in-review';
  return comparable ? { raceReviewCardId: card.id } : { reviewCardId: card.id };
}

export function openReview(card: Card, cards: readonly Card[]): void {
  dialogStore.setState(reviewDialogFor(card, cards));
}
