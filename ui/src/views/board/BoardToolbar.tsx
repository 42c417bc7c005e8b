// Search and the waiting filter above the columns; both live in the board state.
import { board, useBoard } from '../../board/store';
import { FILTER_HINT, filtersActive } from './boardLogic';

export const SEARCH_FIELD_ID = 'zarn-board-search';

export function BoardToolbar() {
  const search = useBoard((state) => state.boardSearch);
  const waitingOnly = useBoard((state) => state.boardFilterWaiting);
  return (
    <div className="board-toolbar">
      <div className="board-search">
        <input
          id={SEARCH_FIELD_ID}
          type="search"
          placeholder="Search tasks…  Ctrl+F"
          aria-label="Search tasks"
          value={search}
          onChange={(event) => board.setBoardSearch(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Escape') return;
            board.setBoardSearch('');
            event.currentTarget.blur();
          }}
        />
        {search !== '' && (
          <button type="button" className="board-search-clear" aria-label="Clear search" onClick={() => board.setBoardSearch('')}>
            ×
          </button>
        )}
      </div>
      <button
        type="button"
        className={`board-filter ${waitingOnly ? 'pressed' : ''}`}
        aria-pressed={waitingOnly}
        title="Only show tasks waiting for your input"
        onClick={() => board.setBoardFilterWaiting(!waitingOnly)}
      >
        Waiting for input
      </button>
      {filtersActive(search, waitingOnly) && <span className="board-filter-hint">{FILTER_HINT}</span>}
    </div>
  );
}
