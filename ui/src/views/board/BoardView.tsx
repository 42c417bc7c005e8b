// The board: search and filter, the notices, the four columns, and the copy of a dragged tile.
// When the focused card changes while the board is shown, its tile is scrolled into view.
import { useEffect, useState } from 'react';
import { activeMainView } from '../../board/operations';
import { useBoard } from '../../board/store';
import { COLUMNS } from '../../board/types';
import './board.css';
import { BoardColumn } from './BoardColumn';
import { BoardNotices } from './BoardNotices';
import { BoardToolbar } from './BoardToolbar';
import { CardTile } from './CardTile';
import { useDrag } from './drag';

function DragCopy() {
  const drag = useDrag((state) => state);
  if (drag.cardId === null) return null;
  return (
    <div
      className="drag-copy"
      style={{ width: drag.width, transform: `translate(${drag.x - drag.grabX}px, ${drag.y - drag.grabY}px) rotate(3deg)` }}
    >
      <CardTile cardId={drag.cardId} preview />
    </div>
  );
}

function useScrollFocusedIntoView(): void {
  const focusedCardId = useBoard((state) => state.focusedCardId);
  const shown = useBoard((state) => activeMainView(state) === 'board');
  useEffect(() => {
    if (focusedCardId === null || !shown) return undefined;
    const frame = requestAnimationFrame(() =>
      document
        .getElementById(`zarn-card-${focusedCardId}`)
        ?.scrollIntoView({ behavior: 'smooth', block: 'nearest', inline: 'center' }),
    );
    return () => cancelAnimationFrame(frame);
  }, [focusedCardId, shown]);
}

export function BoardView() {
  const [showArchived, setShowArchived] = useState(false);
  const dragging = useDrag((state) => state.cardId !== null);
  useScrollFocusedIntoView();
  return (
    <div className={`board-view ${dragging ? 'dragging' : ''}`}>
      <BoardToolbar />
      <BoardNotices />
      <div className="board-lanes">
        {COLUMNS.map((column) => (
          <BoardColumn
            key={column.id}
            id={column.id}
            title={column.title}
            showArchived={showArchived}
            onToggleArchived={() => setShowArchived((shown) => !shown)}
          />
        ))}
      </div>
      <DragCopy />
    </div>
  );
}
