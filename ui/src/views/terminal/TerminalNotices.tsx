// The workspace's messages above the terminal view: the info notice and the error of the actions
// the board and this view share (Stop agent, Run again, Open shell). They are the board's own
// notices, so a message stays visible whichever of the two views is shown.
import { useNotices } from '../board/notices';

export function TerminalNotices() {
  const info = useNotices((state) => state.info);
  const error = useNotices((state) => state.workspaceError);
  if (info === '' && error === '') return null;
  return (
    <div className="terminal-notices">
      {info !== '' && (
        <div className="notice info" role="status">
          {info}
        </div>
      )}
      {error !== '' && (
        <div className="notice error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
