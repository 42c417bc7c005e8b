// The board store's trouble, above everything else on the page: a board that could not be read
// (the page then saves nothing, so the stored board is never replaced by the blank one shown) and
// a save that did not reach the disk. Both stay visible, in the board and the terminal view alike.
import { useBoardStorage } from '../../board/store';

export function StorageNotice() {
  const loadError = useBoardStorage((state) => state.loadError);
  const saveError = useBoardStorage((state) => state.saveError);
  if (loadError !== null) {
    return (
      <div className="storage-notice" role="alert">
        <strong>The board could not be read. Nothing will be saved until Zarn is restarted.</strong>
        <span>{loadError}</span>
      </div>
    );
  }
  if (saveError !== null) {
    return (
      <div className="storage-notice" role="alert">
        <strong>The board could not be saved. Your latest changes are only in this window.</strong>
        <span>{saveError}</span>
      </div>
    );
  }
  return null;
}
