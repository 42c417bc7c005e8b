// Name, folder and default branch of the active project, with the checks that keep `usesGit`
// true only for a folder the core has confirmed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { activeSettings, lastPathComponent } from '../../board/operations';
import { board, boardStore, useBoard } from '../../board/store';
import { callCore } from '../../bridge/commands';
import { chooseFolder } from '../shell/projectFolder';
import { relativePathProblem } from './settingsText';

export interface FolderCheck {
  checking: boolean;
  valid: boolean;
  error: string;
  offerGit: boolean;
}

const unchecked: FolderCheck = { checking: false, valid: false, error: '', offerGit: false };

async function offersGit(path: string): Promise<boolean> {
  try {
    return !(await callCore('check_project_uses_git', { projectPath: path }));
  } catch {
    return false;
  }
}

export function useFolderCheck() {
  const [check, setCheck] = useState<FolderCheck>(unchecked);
  // Only the latest check may write: the one started when Settings opened can answer after the
  // user typed another path, and must not mark that one valid.
  const latestCheck = useRef(0);

  const validate = useCallback(async (path: string): Promise<FolderCheck> => {
    const thisCheck = ++latestCheck.current;
    const isLatest = () => thisCheck === latestCheck.current;
    if (path.trim() === '') {
      board.updateSettings({ usesGit: false });
      setCheck(unchecked);
      return unchecked;
    }
    const relative = relativePathProblem(path);
    if (relative !== '') {
      board.updateSettings({ usesGit: false });
      const refused = { ...unchecked, error: relative };
      setCheck(refused);
      return refused;
    }
    setCheck({ ...unchecked, checking: true });
    let result: FolderCheck;
    try {
      await callCore('validate_project_path', { projectPath: path });
      const usesGit = await callCore('check_project_uses_git', { projectPath: path });
      if (isLatest()) board.updateSettings({ usesGit });
      result = { checking: false, valid: true, error: '', offerGit: !usesGit };
    } catch (error) {
      if (isLatest()) board.updateSettings({ usesGit: false });
      result = { checking: false, valid: false, error: String(error), offerGit: await offersGit(path) };
    }
    if (isLatest()) setCheck(result);
    return result;
  }, []);

  return { check, setCheck, validate };
}

export function ProjectFolderFields({ folder }: { folder: ReturnType<typeof useFolderCheck> }) {
  const settings = useBoard(activeSettings);
  const { check, setCheck, validate } = folder;
  const [branchError, setBranchError] = useState('');
  const [initializing, setInitializing] = useState(false);
  const [browsing, setBrowsing] = useState(false);

  const detectBranch = async () => {
    setBranchError('');
    try {
      const branch = await callCore('get_default_branch', { projectPath: activeSettings(boardStore.getState()).projectPath });
      board.updateSettings({ defaultBranch: branch });
    } catch (error) {
      setBranchError(String(error));
    }
  };

  // Checked as git would take it, in the project's repository, so a name that cannot start a card
  // is refused here rather than at the start.
  const checkBranch = async (branch: string) => {
    const projectPath = activeSettings(boardStore.getState()).projectPath;
    try {
      await callCore('check_base_branch', { projectPath, branch });
      setBranchError('');
    } catch (error) {
      setBranchError(String(error));
    }
  };

  const browse = async () => {
    setBrowsing(true);
    try {
      const chosen = await chooseFolder(settings.projectPath);
      if (chosen === null) return;
      if (activeSettings(boardStore.getState()).projectName.trim() === '') {
        board.updateSettings({ projectName: lastPathComponent(chosen) });
      }
      board.updateSettings({ projectPath: chosen });
      const result = await validate(chosen);
      if (result.valid && activeSettings(boardStore.getState()).usesGit) await detectBranch();
    } finally {
      setBrowsing(false);
    }
  };

  const initializeGit = async () => {
    const path = settings.projectPath.trim();
    setInitializing(true);
    try {
      await callCore('init_git_repository', { projectPath: path });
      const result = await validate(path);
      if (result.valid) board.updateSettings({ defaultBranch: 'main', usesGit: true });
    } catch (error) {
      setCheck({ checking: false, valid: false, error: String(error), offerGit: await offersGit(path) });
    } finally {
      setInitializing(false);
    }
  };

  useEffect(() => {
    const path = activeSettings(boardStore.getState()).projectPath;
    if (path.trim() !== '') void validate(path);
  }, [validate]);

  const hasPath = settings.projectPath.trim() !== '';
  return (
    <>
      <label className="field">
        <span className="field-label">Project Name</span>
        <input
          type="text"
          value={settings.projectName}
          placeholder="My awesome project"
          onChange={(event) => board.updateSettings({ projectName: event.target.value })}
        />
      </label>

      <div className="field">
        <label className="field-label" htmlFor="project-path">
          Project Path
        </label>
        <div className="field-row">
          <input
            id="project-path"
            type="text"
            className="mono"
            value={settings.projectPath}
            placeholder="/home/dev/my-project"
            onChange={(event) => {
              board.updateSettings({ projectPath: event.target.value });
              setCheck(unchecked);
            }}
            onBlur={(event) => void validate(event.target.value)}
          />
          <button type="button" className="button" disabled={browsing} onClick={() => void browse()}>
            Browse
          </button>
        </div>
        {check.checking ? (
          <p className="hint">Checking folder...</p>
        ) : (
          <>
            {check.error && <p className="error-text pre-line">{check.error}</p>}
            {check.offerGit && (
              <div className="git-offer">
                <span>Optional: initialize Git for worktrees, diffs, and merge review.</span>
                <button type="button" className="button" disabled={initializing} onClick={() => void initializeGit()}>
                  {initializing ? 'Initializing...' : 'Initialize Git'}
                </button>
              </div>
            )}
            {check.valid && (
              <p className="valid-mark">{settings.usesGit ? 'Valid folder · Git detected' : 'Valid folder · no Git required'}</p>
            )}
          </>
        )}
      </div>

      <div className="field">
        <label className="field-label" htmlFor="default-branch">
          Default Branch
        </label>
        <div className="field-row">
          <input
            id="default-branch"
            type="text"
            className="mono"
            value={settings.defaultBranch}
            placeholder="main"
            disabled={!settings.usesGit}
            onChange={(event) => {
              board.updateSettings({ defaultBranch: event.target.value });
              setBranchError('');
            }}
            onBlur={(event) => {
              if (check.valid && settings.usesGit) void checkBranch(event.target.value);
            }}
          />
          <button
            type="button"
            className="button"
            disabled={!hasPath || !settings.usesGit || check.checking || !check.valid}
            onClick={() => void detectBranch()}
          >
            Detect
          </button>
        </div>
        {branchError && <p className="error-text">{branchError}</p>}
        {!settings.usesGit && <p className="hint">Only needed when Git is enabled.</p>}
      </div>
    </>
  );
}
