// The card dialogs: new card, edit card and import from GitHub.
export function CardDialogs() {
  return null;
}
