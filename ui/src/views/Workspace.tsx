// The main workspace: the board and the terminal view, both mounted at once so that switching
// keeps each one's state. Each pane is the place its own view (board, card terminal) fills.
import { cardOutput, agentLogStore } from '../board/agentLog';
import { activeCards, activeMainView, getCard } from '../board/operations';
import { useBoard } from '../board/store';
import { COLUMNS } from '../board/types';

function BoardPane() {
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
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

function TerminalPane() {
  const card = useBoard((state) => getCard(state, state.focusedCardId ?? ''));
  if (!card) return null;
  return (
    <div className="terminal-pane">
      <h3>{card.title}</h3>
      <pre className="mono">{cardOutput(agentLogStore, card.id, card.agentLog)}</pre>
    </div>
  );
}

export function Workspace() {
  const view = useBoard(activeMainView);
  return (
    <main className="workspace">
      <div className="workspace-pane" hidden={view !== 'board'}>
        <BoardPane />
      </div>
      <div className={`workspace-pane terminal ${view === 'terminal' ? '' : 'inactive'}`} aria-hidden={view !== 'terminal'}>
        <TerminalPane />
      </div>
    </main>
  );
}
