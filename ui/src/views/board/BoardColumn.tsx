// One column: its header (counts and actions) and its tiles in board order. The column re-renders
// when the list of its card ids changes, never for a change inside a card.
import { useShallow } from 'zustand/react/shallow';
import { useWaitingCardIds } from '../../board/attention';
import { activeCards, activeProject } from '../../board/operations';
import { board, useBoard } from '../../board/store';
import type { ColumnId } from '../../board/types';
import { dialogStore } from '../dialogs';
import { shellStore } from '../shell/shellStore';
import { columnCards, columnCounts, emptyColumnText } from './boardLogic';
import { CardTile } from './CardTile';
import { useDrag } from './drag';
import { TemplatesMenu } from './TemplatesMenu';

const columnIcons: Record<ColumnId, string> = { tasks: '○', 'in-progress': '◐', 'in-review': '◉', done: '✓' };

interface ColumnProps {
  id: ColumnId;
  title: string;
  showArchived: boolean;
  onToggleArchived: () => void;
}

function ColumnActions({ id, showArchived, onToggleArchived, count, archived }: ColumnProps & { count: number; archived: number }) {
  const usesGit = useBoard((state) => activeProject(state)?.settings.usesGit === true);
  const templates = useBoard((state) => activeProject(state)?.settings.cardTemplates);
  if (id === 'tasks') {
    return (
      <div className="column-actions">
        {usesGit && (
          <button
            type="button"
            className="column-action icon"
            title="Import open issues from GitHub"
            aria-label="Import open issues from GitHub"
            onClick={() => dialogStore.setState({ importOpen: true })}
          >
            ⤓
          </button>
        )}
        <button type="button" className="column-action" onClick={() => shellStore.setState({ newCardOpen: true })}>
          Add Card
        </button>
        {templates !== undefined && templates.length > 0 && <TemplatesMenu templates={templates} />}
      </div>
    );
  }
  if (id !== 'done') return null;
  return (
    <div className="column-actions">
      {count > 0 && (
        <button type="button" className="column-action" title="Archive all done tasks" onClick={() => board.archiveAllDone()}>
          Archive all
        </button>
      )}
      {archived > 0 && (
        <button
          type="button"
          className={`column-action icon ${showArchived ? 'pressed' : ''}`}
          title={showArchived ? 'Hide archived' : 'Show archived'}
          aria-label={showArchived ? 'Hide archived' : 'Show archived'}
          aria-pressed={showArchived}
          onClick={onToggleArchived}
        >
          {showArchived ? '◉' : '◎'}
        </button>
      )}
    </div>
  );
}

export function BoardColumn(props: ColumnProps) {
  const { id, title, showArchived } = props;
  const search = useBoard((state) => state.boardSearch);
  const waitingOnly = useBoard((state) => state.boardFilterWaiting);
  const waitingCardIds = useWaitingCardIds();
  const cardIds = useBoard(
    useShallow((state) =>
      columnCards(activeCards(state), id, { search, waitingOnly, waitingCardIds }, showArchived).map((card) => card.id),
    ),
  );
  const counts = useBoard(useShallow((state) => columnCounts(activeCards(state), id)));
  const dropTarget = useDrag((state) => state.cardId !== null && state.overColumn === id);
  const classes = ['board-lane', dropTarget ? 'drop-target' : '', counts.running > 0 ? 'has-running' : ''].join(' ');
  const archivedHidden = id === 'done' && !showArchived ? counts.archived : 0;

  return (
    <div className={classes} data-column-id={id} role="region" aria-label={title}>
      <header className="lane-header">
        <span className="lane-icon" aria-hidden="true">
          {columnIcons[id]}
        </span>
        <h3 className="lane-title">{title}</h3>
        <span className={`lane-count ${id === 'in-review' && counts.count > 0 ? 'highlight' : ''}`}>{counts.count}</span>
        {id === 'in-progress' && counts.running > 0 && <span className="lane-badge running">{counts.running} running</span>}
        {id === 'done' && showArchived && counts.archived > 0 && (
          <span className="lane-badge">+{counts.archived} archived</span>
        )}
        <ColumnActions {...props} count={counts.count} archived={counts.archived} />
      </header>
      <div className="lane-cards">
        {cardIds.map((cardId) => (
          <CardTile key={cardId} cardId={cardId} />
        ))}
        {cardIds.length === 0 && <div className="lane-empty">{emptyColumnText(id, archivedHidden)}</div>}
      </div>
    </div>
  );
}
