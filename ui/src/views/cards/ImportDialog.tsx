// "Import from GitHub": the project's open issues, asked from gh each time the dialog opens, with
// those already on the board left out. Every selected issue becomes a card in Tasks.
import { useCallback, useEffect, useRef, useState } from 'react';
import { activeCards, activeSettings } from '../../board/operations';
import { board, useBoard } from '../../board/store';
import { callCore, type GithubIssue } from '../../bridge/commands';
import { Dialog } from '../shell/Dialog';
import { cardsToImport, emptyListText, importButtonText, issueMatches, issuesNotOnBoard } from './importIssues';
import './cards.css';

function IssueRow({ issue, checked, onToggle }: { issue: GithubIssue; checked: boolean; onToggle: () => void }) {
  return (
    <li>
      <label className="issue-row">
        <input type="checkbox" checked={checked} onChange={onToggle} />
        <span className="issue-number mono">#{issue.number}</span>
        <span className="issue-text">
          {issue.title.trim() === '' ? (
            <span className="issue-title muted">No title</span>
          ) : (
            <span className="issue-title">{issue.title}</span>
          )}
          {(issue.labels.length > 0 || issue.assignee) && (
            <span className="issue-meta">
              {issue.labels.map((label) => (
                <span key={label} className="issue-label">
                  {label}
                </span>
              ))}
              {issue.assignee && <span className="muted">@{issue.assignee}</span>}
            </span>
          )}
        </span>
      </label>
    </li>
  );
}

export function ImportDialog({ onClose }: { onClose: () => void }) {
  const projectPath = useBoard((state) => activeSettings(state).projectPath);
  const cards = useBoard(activeCards);
  const [issues, setIssues] = useState<GithubIssue[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [filter, setFilter] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  // Only the latest fetch may fill the list: an earlier answer arriving late is dropped.
  const latestFetch = useRef(0);

  const fetchIssues = useCallback(async () => {
    const request = ++latestFetch.current;
    setLoading(true);
    setError('');
    try {
      const found = await callCore('list_github_issues', { projectPath });
      if (request === latestFetch.current) setIssues(found);
    } catch (failure) {
      if (request !== latestFetch.current) return;
      setIssues([]);
      setError(String(failure));
    } finally {
      if (request === latestFetch.current) setLoading(false);
    }
  }, [projectPath]);

  useEffect(() => {
    void fetchIssues();
    return () => {
      latestFetch.current += 1;
    };
  }, [fetchIssues]);

  const offered = issuesNotOnBoard(issues, cards);
  const shown = offered.filter((issue) => issueMatches(issue, filter));
  const alreadyOnBoard = issues.length - offered.length;
  const selectedOffered = offered.filter((issue) => selected.has(issue.number)).length;
  const emptyText = loading || error ? null : emptyListText(issues.length, offered.length, shown.length);

  const toggle = (number: number) =>
    setSelected((current) => {
      const next = new Set(current);
      if (!next.delete(number)) next.add(number);
      return next;
    });

  const importSelected = () => {
    for (const card of cardsToImport(offered, selected)) board.addCard(card);
    onClose();
  };

  return (
    <Dialog
      title="Import from GitHub"
      description="Open issues on this project's repo. Importing creates a Task card per issue; shipping it with Create PR closes the issue."
      onClose={onClose}
      className="import-dialog"
    >
      <div className="field-row import-filter">
        <input
          value={filter}
          placeholder="Filter by number, title, label or assignee"
          aria-label="Filter issues"
          onChange={(event) => setFilter(event.target.value)}
        />
        <button
          type="button"
          className="icon-button"
          title="Refresh"
          aria-label="Refresh"
          disabled={loading}
          onClick={() => void fetchIssues()}
        >
          <span className={loading ? 'spin' : ''}>↻</span>
        </button>
      </div>
      <div className="import-list">
        {loading && <p className="hint">Asking gh for open issues…</p>}
        {error && <p className="error-text pre-line">{error}</p>}
        {emptyText && <p className="hint import-empty">{emptyText}</p>}
        {!loading && shown.length > 0 && (
          <ul aria-label="Open issues">
            {shown.map((issue) => (
              <IssueRow key={issue.number} issue={issue} checked={selected.has(issue.number)} onToggle={() => toggle(issue.number)} />
            ))}
          </ul>
        )}
      </div>
      <footer className="dialog-footer">
        {alreadyOnBoard > 0 && <span className="hint import-on-board">{alreadyOnBoard} already on the board</span>}
        <span className="spacer" />
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={selectedOffered === 0} onClick={importSelected}>
          {importButtonText(selectedOffered)}
        </button>
      </footer>
    </Dialog>
  );
}
