// Shown while the active project has no folder; it cannot be dismissed, only answered.
import { useState } from 'react';
import { board } from '../../board/store';
import { Dialog } from './Dialog';
import { chooseFolder, inspectFolder } from './projectFolder';
import { shellStore } from './shellStore';

const steps = [
  'Create tasks on the Kanban board',
  'Attach context files from the project tree',
  'Drag to In Progress to run your agent',
  'Review changes and merge when ready',
];

export function WelcomeDialog() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const choose = async () => {
    setError('');
    setBusy(true);
    try {
      const folder = await chooseFolder('');
      if (folder !== null) board.updateSettings(await inspectFolder(folder));
    } catch (failure) {
      setError(String(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title="Welcome to Zarn"
      description="Choose a project folder to get started. Zarn will run AI agents against files in this directory."
      className="welcome"
    >
      <section className="welcome-steps">
        <h3>How it works</h3>
        <ol>
          {steps.map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ol>
      </section>
      {error && <p className="error-text">{error}</p>}
      <footer className="dialog-footer">
        <button type="button" className="button" onClick={() => shellStore.setState({ settingsOpen: true })}>
          Open Settings
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={() => void choose()}>
          {busy ? 'Setting up…' : 'Choose Project Folder'}
        </button>
      </footer>
    </Dialog>
  );
}
