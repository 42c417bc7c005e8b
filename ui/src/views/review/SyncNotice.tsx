// How the card's branch stands against the base branch: an unfinished update with conflicts, a
// remote that is ahead of the local base, or a base that moved on. At most one shows.
import type { SyncNotice } from './reviewText';

interface SyncNoticeProps {
  notice: SyncNotice;
  busy: string | null;
  onResolve: () => void;
  onAbort: () => void;
  onUpdate: () => void;
}

export function SyncNoticeView({ notice, busy, onResolve, onAbort, onUpdate }: SyncNoticeProps) {
  const disabled = busy !== null;
  if (notice.kind === 'conflicts') {
    return (
      <div className="sync-notice conflict" role="status">
        <p>{notice.text}</p>
        {notice.conflicts.length > 0 && (
          <ul className="conflict-files mono">
            {notice.conflicts.map((path) => (
              <li key={path}>{path}</li>
            ))}
          </ul>
        )}
        <div className="sync-notice-buttons">
          <button
            type="button"
            className="button small primary"
            disabled={disabled || notice.conflicts.length === 0}
            onClick={onResolve}
          >
            {busy === 'resolve' ? 'Sending…' : 'Ask agent to resolve'}
          </button>
          <button type="button" className="button small" disabled={disabled} onClick={onAbort}>
            Abort update
          </button>
        </div>
      </div>
    );
  }
  if (notice.kind === 'remote-ahead') {
    return (
      <div className="sync-notice" role="status">
        <p>{notice.text}</p>
      </div>
    );
  }
  return (
    <div className="sync-notice" role="status">
      <p>{notice.text}</p>
      <div className="sync-notice-buttons">
        <button type="button" className="button small" disabled={disabled} onClick={onUpdate}>
          {busy === 'update' ? 'Updating…' : notice.button}
        </button>
      </div>
    </div>
  );
}
