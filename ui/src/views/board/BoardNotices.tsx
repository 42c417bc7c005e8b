// The messages above the board, top to bottom: the info notice, the queue count (when no notice
// shows), the error (line breaks kept) and, when there is no error, the engine's banner.
// While a tile is dragged they stay as they were when the drag began: a notice coming or going
// would move the whole board under the pointer. Changes meanwhile show at the drop.
import { useRef, type ReactElement } from 'react';
import { activeCards } from '../../board/operations';
import { useBoard } from '../../board/store';
import { useBanner } from '../../engine/banner';
import { queuedSummary } from './boardLogic';
import { useDrag } from './drag';
import { useNotices } from './notices';

export function BoardNotices() {
  const info = useNotices((state) => state.info);
  const error = useNotices((state) => state.workspaceError || state.localError);
  const banner = useBanner();
  const queued = useBoard(
    (state) => activeCards(state).filter((card) => card.queued === true && card.columnId === 'tasks' && card.archived !== true).length,
  );
  const dragging = useDrag((state) => state.cardId !== null);
  const shown = useRef<ReactElement | null>(null);
  const current = (
    <div className="board-notices">
      {info !== '' && (
        <div className="notice info" role="status">
          {info}
        </div>
      )}
      {info === '' && queued > 0 && (
        <div className="notice info" role="status">
          {queuedSummary(queued)}
        </div>
      )}
      {error !== '' && (
        <div className="notice error" role="alert">
          {error}
        </div>
      )}
      {error === '' && banner.message !== '' && (
        <div className={`notice ${banner.tone === 'info' ? 'info' : 'error'}`} role={banner.tone === 'info' ? 'status' : 'alert'}>
          {banner.message}
        </div>
      )}
    </div>
  );
  if (!dragging || shown.current === null) shown.current = current;
  return shown.current;
}
