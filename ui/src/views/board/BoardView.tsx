// The board: the active project's cards in their columns.
import { activeCards } from '../../board/operations';
import { useBoard } from '../../board/store';
import { COLUMNS } from '../../board/types';
import { openReview } from '../review/open';

export function BoardView() {
  const cards = useBoard(activeCards);
  return (
    <div className="board-overview">
      {COLUMNS.map((column) => {
        const inColumn = cards.filter((card) => card.columnId === column.id && card.archived !== true);
        return (
          <section key={column.id} className="board-column" aria-label={column.title}>
            <h3>
              {column.title} <span className="muted">{inColumn.length}</span>
            </h3>
            <ul>
              {inColumn.map((card) => (
                <li key={card.id} className="board-card">
                  {card.title}
                  {card.columnId === 'in-review' && (
                    <button type="button" className="button small" onClick={() => openReview(card, cards)}>
                      Review Diff
                    </button>
                  )}
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}
