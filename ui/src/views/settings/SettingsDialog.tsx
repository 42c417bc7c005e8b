// The settings of the active project. Every change applies at once; "Done" only closes.
import { useEffect, useState } from 'react';
import { scanAgents } from '../../agents/cli';
import { APP_VERSION, checkForUpdate, configuredRepository } from '../../agents/updateCheck';
import { activeCards, activeSettings } from '../../board/operations';
import { useBoard } from '../../board/store';
import { opener } from '../../bridge';
import { Dialog } from '../shell/Dialog';
import { AgentList } from './AgentList';
import { BoardData } from './BoardData';
import { ConfinementOptions } from './ConfinementOptions';
import { ProjectFolderFields, useFolderCheck } from './ProjectFolderFields';
import { WorktreeOptions } from './WorktreeOptions';
import { ProjectOptions } from './ProjectOptions';
import { RecoveredWorkList } from './RecoveredWorkList';
import { StaleWorktrees } from './StaleWorktrees';
import { TemplateField } from './TemplateField';
import { agentSpend } from './settingsText';

function UpdateButton() {
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState('');
  const repository = configuredRepository();

  const check = async () => {
    if (repository === '') {
      setMessage('Update checks are not set up in this build.');
      return;
    }
    setChecking(true);
    try {
      const update = await checkForUpdate(repository, (url, init) => fetch(url, init));
      if (!update) {
        setMessage("You're on the latest version.");
        return;
      }
      setMessage(update.version ? `Zarn ${update.version} is available.` : 'A newer version is available.');
      if (update.url) await opener.openUrl(update.url);
    } catch (error) {
      setMessage(String(error));
    } finally {
      setChecking(false);
    }
  };

  return (
    <>
      {message && <span className="hint update-message">{message}</span>}
      <button type="button" className="button" disabled={checking} onClick={() => void check()}>
        {checking ? 'Checking…' : 'Check for updates'}
      </button>
    </>
  );
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const settings = useBoard(activeSettings);
  const spend = useBoard((state) => agentSpend(activeCards(state)));
  const folder = useFolderCheck();
  // Bumped by a stale clean-up, which may have saved recovery copies.
  const [recoveryRevision, setRecoveryRevision] = useState(0);

  useEffect(() => {
    void scanAgents({ silent: true });
  }, []);

  const showStale = settings.usesGit && settings.projectPath.trim() !== '';
  return (
    <Dialog title="Settings" description="Choose a project folder and pick an AI agent CLI to run tasks." onClose={onClose} className="settings">
      <div className="settings-columns">
        <div className="settings-column">
          <ProjectFolderFields folder={folder} />
          <ProjectOptions />
          <WorktreeOptions />
          <ConfinementOptions />
          {showStale && <StaleWorktrees projectPath={settings.projectPath} onCleanedUp={() => setRecoveryRevision((n) => n + 1)} />}
          <RecoveredWorkList revision={recoveryRevision} />
          <BoardData />
          <TemplateField />
        </div>
        <div className="settings-column">
          <AgentList />
        </div>
      </div>
      <footer className="dialog-footer settings-footer">
        <span className="version">
          Zarn v{APP_VERSION}
          {spend && ` · agent spend this project: ${spend}`}
        </span>
        <span className="spacer" />
        <UpdateButton />
        <button type="button" className="button primary" onClick={onClose}>
          Done
        </button>
      </footer>
    </Dialog>
  );
}
