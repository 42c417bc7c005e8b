// The card dialogs: new card (opened by the shell's shortcut, the sidebar and the board), edit card
// (open while a card is being edited) and import from GitHub. Each is mounted only while open, so
// every opening starts from fresh fields.
import { dialogStore, useDialogs } from '../dialogs';
import { shellStore, useShell } from '../shell/shellStore';
import { CardDialog } from './CardDialog';
import { ImportDialog } from './ImportDialog';

const closeNewCard = () => shellStore.setState({ newCardOpen: false });
const closeEditCard = () => dialogStore.setState({ editingCardId: null });
const closeImport = () => dialogStore.setState({ importOpen: false });

export function CardDialogs() {
  const newCardOpen = useShell((state) => state.newCardOpen);
  const editingCardId = useDialogs((state) => state.editingCardId);
  const importOpen = useDialogs((state) => state.importOpen);
  return (
    <>
      {newCardOpen && <CardDialog onClose={closeNewCard} />}
      {editingCardId !== null && <CardDialog key={editingCardId} cardId={editingCardId} onClose={closeEditCard} />}
      {importOpen && <ImportDialog onClose={closeImport} />}
    </>
  );
}
