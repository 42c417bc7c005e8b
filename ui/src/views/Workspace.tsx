// The main workspace: the board and the terminal view, both mounted at once so that switching
// keeps each one's state, and the dialogs that both of them open.
import { activeMainView } from '../board/operations';
import { useBoard } from '../board/store';
import { BoardView } from './board/BoardView';
import { CardDialogs } from './cards/CardDialogs';
import { ReviewDialogs } from './review/ReviewDialogs';
import { TerminalPanel } from './terminal/TerminalPanel';

export function Workspace() {
  const view = useBoard(activeMainView);
  return (
    <main className="workspace">
      <div className="workspace-pane" hidden={view !== 'board'}>
        <BoardView />
      </div>
      <div className={`workspace-pane terminal ${view === 'terminal' ? '' : 'inactive'}`} aria-hidden={view !== 'terminal'}>
        <TerminalPanel />
      </div>
      <CardDialogs />
      <ReviewDialogs />
    </main>
  );
}
