// The card dialog's attached files: dropped onto the window, chosen in the file dialog, or typed.
import { useEffect, useId, useState } from 'react';
import { dialog } from '../../bridge';
import { listenFileDrop } from '../../bridge/fileDrop';

// A long path shows its file name first: the folder is what gets cut.
function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1) || path;
}

function folderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash <= 0 ? '' : path.slice(0, slash);
}

interface ContextFilesProps {
  files: readonly string[];
  projectPath: string;
  onAdd: (paths: string[]) => void;
  onRemove: (path: string) => void;
}

export function ContextFiles({ files, projectPath, onAdd, onRemove }: ContextFilesProps) {
  const [hovering, setHovering] = useState(false);
  // Why dropped things were not attached, until the next drag.
  const [refused, setRefused] = useState<string[]>([]);
  const [typed, setTyped] = useState('');
  const pathFieldId = useId();

  useEffect(
    () =>
      listenFileDrop({
        hover: () => {
          setHovering(true);
          setRefused([]);
        },
        leave: () => setHovering(false),
        drop: (paths) => onAdd(paths),
        refused: setRefused,
      }),
    [onAdd],
  );

  const addTyped = () => {
    if (typed.trim() === '') return;
    onAdd([typed]);
    setTyped('');
  };

  const browse = async () => {
    const chosen = await dialog.open({ title: 'Attach Context Files', multiple: true, defaultPath: projectPath });
    if (chosen !== null) onAdd(Array.isArray(chosen) ? chosen : [chosen]);
  };

  return (
    <div className="field">
      <label className="field-label" htmlFor={pathFieldId}>
        Context Files
      </label>
      <div className={`card-drop-zone ${hovering ? 'hovering' : ''}`}>Drag files here, browse, or paste a path</div>
      {refused.length > 0 && (
        <p className="error-text pre-line card-drop-refused" role="alert">
          {refused.join('\n')}
        </p>
      )}
      <div className="field-row card-path-row">
        <input
          id={pathFieldId}
          className="mono"
          value={typed}
          placeholder="/home/dev/project/src/Header.tsx"
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            event.preventDefault();
            addTyped();
          }}
        />
        <button type="button" className="button" disabled={typed.trim() === ''} onClick={addTyped}>
          Add
        </button>
        <button type="button" className="button" onClick={() => void browse().catch((error: unknown) => console.error('Failed to open the file dialog:', error))}>
          Browse…
        </button>
      </div>
      {files.length > 0 && (
        <ul className="card-files" aria-label="Attached files">
          {files.map((path) => (
            <li key={path}>
              <span className="card-file mono" title={path}>
                <span className="card-file-name">{fileName(path)}</span>
                <span className="card-file-folder">{folderOf(path)}</span>
              </span>
              <button type="button" className="icon-button" aria-label={`Remove ${path}`} title="Remove" onClick={() => onRemove(path)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
