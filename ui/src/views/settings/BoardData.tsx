// Export of the whole board to a JSON file, and import of such a file as new projects; a project
// whose folder is already on the board is added again or merged into that one, as the person
// chooses.
import { useState } from 'react';
import { activeSettings } from '../../board/operations';
import { board, boardStore } from '../../board/store';
import {
  alreadyOnBoardQuestion,
  countLabel,
  exportBoardText,
  exportFileName,
  importSummary,
  parseBoardExport,
  projectsAlreadyOnBoard,
} from '../../board/transfer';
import type { Project } from '../../board/types';
import { dialog } from '../../bridge';
import { callCore } from '../../bridge/commands';

const jsonFiles = [{ name: 'JSON', extensions: ['json'] }];

function projectFolder(): string {
  return activeSettings(boardStore.getState()).projectPath.replace(/\/+$/, '');
}

interface PendingImport {
  projects: Project[];
  onBoard: Map<string, Project>;
}

function addAll(projects: Project[]): string {
  return importSummary(board.importProjects(projects), 0);
}

function mergeKnown({ projects, onBoard }: PendingImport): string {
  const added = projects.filter((project) => !onBoard.has(project.id));
  for (const project of projects) {
    const existing = onBoard.get(project.id);
    if (existing !== undefined) board.mergeImportedProject(existing.id, project);
  }
  if (added.length > 0) board.importProjects(added);
  return importSummary(added.length, projects.length - added.length);
}

export function BoardData() {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [pending, setPending] = useState<PendingImport | null>(null);

  const run = async (action: () => Promise<string | null>) => {
    setBusy(true);
    try {
      const result = await action();
      if (result !== null) setMessage(result);
    } catch (error) {
      setMessage(String(error));
    } finally {
      setBusy(false);
    }
  };

  const exportBoard = async (): Promise<string | null> => {
    const now = new Date();
    const folder = projectFolder();
    const name = exportFileName(now);
    const path = await dialog.save({ defaultPath: folder ? `${folder}/${name}` : name, filters: jsonFiles });
    if (path === null) return null;
    const state = boardStore.getState();
    await callCore('write_text_file', { path, contents: exportBoardText(state, now) });
    return `Exported ${countLabel(state.projects.length, 'project')}.`;
  };

  const importBoard = async (): Promise<string | null> => {
    const path = await dialog.open({ multiple: false, filters: jsonFiles, defaultPath: projectFolder() });
    if (typeof path !== 'string') return null;
    const text = await callCore('read_text_file', { path });
    const parsed = parseBoardExport(text, () => crypto.randomUUID(), Date.now());
    if (!parsed.ok) return parsed.message;
    const onBoard = projectsAlreadyOnBoard(boardStore.getState().projects, parsed.projects);
    if (onBoard.size === 0) return addAll(parsed.projects);
    setPending({ projects: parsed.projects, onBoard });
    return '';
  };

  const answer = (choice: 'add' | 'merge' | 'cancel') => {
    if (pending === null) return;
    setPending(null);
    if (choice === 'add') setMessage(addAll(pending.projects));
    else if (choice === 'merge') setMessage(mergeKnown(pending));
    else setMessage('Import cancelled.');
  };

  return (
    <div className="field">
      <span className="field-label">Board data</span>
      <div className="field-row">
        <button type="button" className="button" disabled={busy} onClick={() => void run(exportBoard)}>
          Export board…
        </button>
        <button type="button" className="button" disabled={busy || pending !== null} onClick={() => void run(importBoard)}>
          Import board…
        </button>
      </div>
      {pending !== null && (
        <div className="import-question" role="group" aria-label="Project already on the board">
          <p>{alreadyOnBoardQuestion([...pending.onBoard.values()].map((project) => project.settings.projectName || project.settings.projectPath))}</p>
          <div className="field-row">
            <button type="button" className="button" onClick={() => answer('add')}>
              Add again
            </button>
            <button type="button" className="button primary" onClick={() => answer('merge')}>
              Merge
            </button>
            <button type="button" className="button" onClick={() => answer('cancel')}>
              Cancel
            </button>
          </div>
        </div>
      )}
      <p className="hint">
        Export all projects and cards as JSON (agent logs excluded). Importing adds projects, or merges a project's cards into the same folder's project on the board; it never overwrites existing cards.
      </p>
      {message && <p className="hint result">{message}</p>}
    </div>
  );
}
