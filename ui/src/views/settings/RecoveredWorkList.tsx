// "Recovered work": the copies Zarn saved before it removed a card's worktree or branch, with
// Restore (a new branch and worktree of the project, or a folder the user picks) and Delete.
import { useCallback, useEffect, useState } from 'react';
import { board } from '../../board/store';
import { dialog } from '../../bridge';
import { callCore, type RecoveredWork } from '../../bridge/commands';
import { recoveryContents, sizeLabel } from './settingsText';

function savedAt(work: RecoveredWork): string {
  return new Date(work.createdAt).toLocaleString();
}

// The card's title when the copy has one (older copies name only the card's id).
export function recoveryTitle(work: RecoveredWork): string {
  return work.cardTitle ?? work.cardId;
}

function RecoveryEntry({ work, busy, act }: { work: RecoveredWork; busy: boolean; act: (action: () => Promise<string>) => void }) {
  const restoreIntoProject = async () => {
    const folder = await callCore('restore_recovery', { recoveryId: work.id, targetFolder: '' });
    board.refreshFileExplorer();
    return `Restored into ${folder}.`;
  };
  const restoreIntoFolder = async () => {
    const chosen = await dialog.open({ directory: true, multiple: false, title: 'Restore Into Folder' });
    if (typeof chosen !== 'string') return '';
    const folder = await callCore('restore_recovery', { recoveryId: work.id, targetFolder: chosen });
    return `Restored into ${folder}.`;
  };
  const remove = async () => {
    if (!window.confirm(`Delete the recovered work of ${recoveryTitle(work)}? This cannot be undone.`)) return '';
    await callCore('delete_recovery', { recoveryId: work.id });
    return `Deleted the recovered work of ${recoveryTitle(work)}.`;
  };

  return (
    <li className="recovery-entry" data-recovery-id={work.id}>
      <div className="recovery-summary" title={work.path}>
        <span className="recovery-title">
          {recoveryTitle(work)} · {savedAt(work)}
        </span>
        <span className="hint">
          {work.projectName} · {work.cardId} · before {work.reason} · {recoveryContents(work)} · {sizeLabel(work.bytes)}
        </span>
      </div>
      <div className="field-row">
        <button type="button" className="button" disabled={busy} onClick={() => act(restoreIntoProject)}>
          Restore
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => act(restoreIntoFolder)}>
          Restore to folder…
        </button>
        <button type="button" className="button danger" disabled={busy} onClick={() => act(remove)}>
          Delete
        </button>
      </div>
    </li>
  );
}

// `revision` changes when something else in the dialog may have saved copies: the list is read
// again.
export function RecoveredWorkList({ revision }: { revision: number }) {
  const [entries, setEntries] = useState<RecoveredWork[]>([]);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');

  const list = useCallback(async () => {
    setLoading(true);
    try {
      setEntries(await callCore('list_recoveries'));
    } catch (error) {
      setEntries([]);
      setMessage(String(error));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void list();
  }, [list, revision]);

  const act = (action: () => Promise<string>) => {
    setBusy(true);
    void (async () => {
      try {
        const result = await action();
        if (result !== '') setMessage(result);
        await list();
      } catch (error) {
        setMessage(String(error));
      } finally {
        setBusy(false);
      }
    })();
  };

  return (
    <div className="field recovered-work">
      <div className="field-label-row">
        <span className="field-label">Recovered work</span>
        <button type="button" className="icon-button" title="Refresh" aria-label="Refresh recovered work" disabled={loading} onClick={() => void list()}>
          ↻
        </button>
      </div>
      <p className="hint">
        Changes, ignored files and unmerged commits that Zarn saved before removing a card&apos;s worktree. Copies older than 30 days, or
        beyond 2 GB in all, are removed.
      </p>
      {loading && entries.length === 0 ? (
        <p className="hint">Loading…</p>
      ) : entries.length === 0 ? (
        <p className="hint">No recovered work.</p>
      ) : (
        <ul className="recovery-list">
          {entries.map((work) => (
            <RecoveryEntry key={work.id} work={work} busy={busy} act={act} />
          ))}
        </ul>
      )}
      {message && <p className="hint result">{message}</p>}
    </div>
  );
}
