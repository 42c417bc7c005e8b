// Export of the whole board to a JSON file, and import of such a file as new projects.
import { useState } from 'react';
import { activeSettings } from '../../board/operations';
import { board, boardStore } from '../../board/store';
import { countLabel, exportBoardText, exportFileName, parseBoardExport } from '../../board/transfer';
import { dialog } from '../../bridge';
import { callCore } from '../../bridge/commands';

const jsonFiles = [{ name: 'JSON', extensions: ['json'] }];

function projectFolder(): string {
  return activeSettings(boardStore.getState()).projectPath.replace(/\/+$/, '');
}

export function BoardData() {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');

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
    return `Imported ${countLabel(board.importProjects(parsed.projects), 'project')}.`;
  };

  return (
    <div className="field">
      <span className="field-label">Board data</span>
      <div className="field-row">
        <button type="button" className="button" disabled={busy} onClick={() => void run(exportBoard)}>
          Export board…
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => void run(importBoard)}>
          Import board…
        </button>
      </div>
      <p className="hint">
        Export all projects and cards as JSON (agent logs excluded). Importing adds projects — it never overwrites existing ones.
      </p>
      {message && <p className="hint result">{message}</p>}
    </div>
  );
}
