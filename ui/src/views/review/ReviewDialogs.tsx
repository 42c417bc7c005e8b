// The review dialogs: a card's review and the race comparison.
export function ReviewDialogs() {
  return null;
}
