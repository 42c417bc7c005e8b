// The header's project menu: switch, remove and add projects.
import { useEffect, useRef, useState } from 'react';
import { activeProject, defaultSettings, projectDisplayName } from '../../board/operations';
import { board, boardStore, useBoard } from '../../board/store';
import { chooseFolder, inspectFolder } from './projectFolder';

export function ProjectSwitcher() {
  const projects = useBoard((state) => state.projects);
  const activeId = useBoard((state) => state.activeProjectId);
  const active = projects.find((project) => project.id === activeId);
  const [open, setOpen] = useState(false);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState('');
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: MouseEvent) => {
      // The folder picker of browser mode lives outside the panel; a press there is not "outside".
      if (adding || panel.current?.contains(event.target as Node)) return;
      setOpen(false);
    };
    window.addEventListener('mousedown', onPress);
    return () => window.removeEventListener('mousedown', onPress);
  }, [open, adding]);

  const remove = (projectId: string) => {
    const project = projects.find((candidate) => candidate.id === projectId);
    const name = project ? projectDisplayName(project.settings) : 'this project';
    if (window.confirm(`Remove "${name}" from Zarn? Your files on disk are not deleted.`)) board.removeProject(projectId);
  };

  const add = async () => {
    setError('');
    setAdding(true);
    try {
      const start = activeProject(boardStore.getState())?.settings.projectPath ?? '';
      const folder = await chooseFolder(start);
      if (folder !== null) {
        board.addProject({ ...defaultSettings(), ...(await inspectFolder(folder)) });
        setOpen(false);
      }
    } catch (failure) {
      setError(String(failure));
    } finally {
      setAdding(false);
    }
  };

  return (
    <div className="project-switcher" ref={panel}>
      <button type="button" className="project-button" title="Switch project" onClick={() => setOpen(!open)}>
        {active ? projectDisplayName(active.settings) : 'No project'} <span className="chevron">▾</span>
      </button>
      {open && (
        <div className="project-panel" role="menu">
          <h3>Projects</h3>
          <ul>
            {projects.map((project) => (
              <li key={project.id} className={project.id === activeId ? 'active' : ''}>
                <button
                  type="button"
                  className="project-row"
                  onClick={() => {
                    board.switchProject(project.id);
                    setOpen(false);
                  }}
                >
                  <span className="project-name">{projectDisplayName(project.settings)}</span>
                  <span className="project-path">{project.settings.projectPath || 'No folder selected'}</span>
                </button>
                {projects.length > 1 && (
                  <button type="button" className="icon-button" title="Remove project" onClick={() => remove(project.id)}>
                    ×
                  </button>
                )}
              </li>
            ))}
          </ul>
          {error && <p className="error-text">{error}</p>}
          <button type="button" className="button add-project" disabled={adding} onClick={() => void add()}>
            {adding ? 'Adding…' : 'Add project…'}
          </button>
        </div>
      )}
    </div>
  );
}
