// Worktrees left behind by cards that are gone, and their clean-up.
import { useCallback, useEffect, useState } from 'react';
import { activeCards, activeSettings } from '../../board/operations';
import { board, boardStore } from '../../board/store';
import { callCore, type StaleWorktree } from '../../bridge/commands';
import { cardsKeepingTheirWork, cleanupMessage } from './settingsText';

function activeCardIds(): string[] {
  return cardsKeepingTheirWork(activeCards(boardStore.getState()));
}

// So that the ready worktrees of projects taken off the board are listed too.
function boardProjectPaths(): string[] {
  return boardStore
    .getState()
    .projects.map((project) => project.settings.projectPath)
    .filter((path) => path.trim() !== '');
}

export function StaleWorktrees({ projectPath, onCleanedUp }: { projectPath: string; onCleanedUp: () => void }) {
  const [entries, setEntries] = useState<StaleWorktree[]>([]);
  const [scanning, setScanning] = useState(false);
  const [cleaning, setCleaning] = useState(false);
  const [message, setMessage] = useState('');

  const list = useCallback(async () => {
    setScanning(true);
    try {
      setEntries(await callCore('list_stale_worktrees', { projectPath, activeCardIds: activeCardIds(), boardProjectPaths: boardProjectPaths() }));
    } catch (error) {
      setEntries([]);
      setMessage(String(error));
    } finally {
      setScanning(false);
    }
  }, [projectPath]);

  useEffect(() => {
    void list();
  }, [list]);

  const cleanUp = async () => {
    setCleaning(true);
    try {
      const removed = await callCore('cleanup_stale_worktrees', {
        projectPath: activeSettings(boardStore.getState()).projectPath,
        worktreePaths: entries.map((entry) => entry.path),
      });
      setMessage(cleanupMessage(removed));
      await list();
      board.refreshFileExplorer();
      onCleanedUp();
    } catch (error) {
      setMessage(String(error));
    } finally {
      setCleaning(false);
    }
  };

  return (
    <div className="field">
      <div className="field-label-row">
        <span className="field-label">Stale worktrees</span>
        <button type="button" className="icon-button" title="Refresh" aria-label="Refresh stale worktrees" disabled={scanning} onClick={() => void list()}>
          ↻
        </button>
      </div>
      <p className="hint">
        Remove leftover zarn worktrees not tied to active In Progress or In Review cards, and the ready worktrees of projects no
        longer on the board. Work that is on no branch is kept under Recovered work first.
      </p>
      {scanning ? (
        <p className="hint">Scanning…</p>
      ) : entries.length === 0 ? (
        <p className="hint">No stale worktrees found.</p>
      ) : (
        <ul className="stale-list">
          {entries.map((entry) => (
            <li key={entry.path} className="mono" title={entry.path}>
              {entry.branch ?? entry.path}
            </li>
          ))}
        </ul>
      )}
      {message && <p className="hint">{message}</p>}
      <button type="button" className="button" disabled={scanning || cleaning || entries.length === 0} onClick={() => void cleanUp()}>
        {cleaning ? 'Cleaning…' : 'Clean up stale worktrees'}
      </button>
    </div>
  );
}
