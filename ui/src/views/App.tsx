// The application shell: header, sidebar, workspace and dialogs, and the start-up sequence.
import { useEffect, useState } from 'react';
import { scanAgents } from '../agents/cli';
import { checkForUpdate, configuredRepository, dailyUpdateCheck } from '../agents/updateCheck';
import { activeSettings } from '../board/operations';
import { board, boardStore, STORE_CHANGED_EVENT, useBoard, useBoardStorage } from '../board/store';
import { appWindow, listen, notification, onReconnect, Store } from '../bridge';
import type { OpenStore } from '../board/persistence';
import { useReadyWorktrees } from '../board/useReadyWorktrees';
import { SettingsDialog } from './settings/SettingsDialog';
import { Cheatsheet } from './shell/Cheatsheet';
import { Header } from './shell/Header';
import { shellStore, useShell } from './shell/shellStore';
import { Sidebar } from './shell/Sidebar';
import { StorageNotice } from './shell/StorageNotice';
import { useShortcuts } from './shell/useShortcuts';
import { WelcomeDialog } from './shell/WelcomeDialog';
import { Workspace } from './Workspace';
import { engine, notifier } from '../engine';
import { runMatches } from '../engine/engine';
import type { AgentRun } from '../bridge/commands';
import { openFromNotification } from '../engine/notifications';
import { startPrPoller } from '../engine/pollers';

const openStore: OpenStore = (file, options) => Store.load(file, options);

const MAXIMIZED_CLASS = 'zarn-window-maximized';

function useWindowChrome(): void {
  useEffect(() => {
    const sync = () => {
      appWindow
        .isMaximized()
        .then((maximized) => document.documentElement.classList.toggle(MAXIMIZED_CLASS, maximized))
        .catch((error: unknown) => console.error('Failed to sync window chrome state:', error));
    };
    sync();
    // A scale change shows up as a new device pixel ratio, which also fires a resize.
    window.addEventListener('resize', sync);
    return () => {
      window.removeEventListener('resize', sync);
      document.documentElement.classList.remove(MAXIMIZED_CLASS);
    };
  }, []);
}

// The board shows as soon as it is read; the agent scan (a login shell, seconds) follows.
function useStartUp(): boolean {
  const [loaded, setLoaded] = useState(false);
  // Agent events are handled from the first moment, before the board is read, so that no
  // completion of a run started earlier in this window is lost.
  useEffect(() => engine.attach(), []);
  // Other tabs and the window change the same board; their writes reach this page.
  useEffect(() => listen(STORE_CHANGED_EVENT, (change) => board.storeChanged(change)), []);
  useEffect(
    () =>
      onReconnect(() => {
        board.recheckStored().catch((error: unknown) => console.error('Zarn: reading the board again failed', error));
      }),
    [],
  );
  useEffect(
    () =>
      notification.onClick(() => {
        openFromNotification(notifier, {
          showAndFocus: () => appWindow.showAndFocus(),
          focusTask: (cardId) => board.focusTask(cardId),
          showTasksTab: () => board.setLeftSidebarTab('tasks'),
        }).catch((error: unknown) => console.error('Zarn: opening a notification failed', error));
      }),
    [],
  );
  useEffect(() => {
    // The pull requests of finished cards are followed for the life of the window.
    let stopPrPoller: (() => void) | null = null;
    let unmounted = false;
    // A reload or a closed tab is no restart: runs the core still holds keep their cards running.
    let runs: AgentRun[] | null = null;
    engine
      .runsInCore()
      .then((known) => {
        runs = known;
        return board.load(openStore, window.localStorage, (card) =>
          (known ?? []).some((run) => runMatches(run, card)),
        );
      })
      .then(() => {
        setLoaded(true);
        engine.catchUp(runs).catch((error: unknown) => console.error('Zarn: catching up with runs failed', error));
        return scanAgents({ silent: true });
      })
      .then(() => engine.startUp())
      .then(() => {
        if (!unmounted) stopPrPoller = startPrPoller({ store: boardStore, actions: board });
      })
      .catch((error: unknown) => {
        setLoaded(true);
        console.error('Failed to start Zarn:', error);
      });
    const update = () => checkForUpdate(configuredRepository(), (url, init) => fetch(url, init));
    dailyUpdateCheck(window.localStorage, Date.now(), update)
      .then((found) => found && shellStore.setState({ update: found }))
      .catch(() => undefined);
    return () => {
      unmounted = true;
      stopPrPoller?.();
    };
  }, []);
  return loaded;
}

function Toast() {
  const text = useShell((state) => state.toast);
  return text ? (
    <div className="toast" role="status">
      {text}
    </div>
  ) : null;
}

export function App() {
  const loaded = useStartUp();
  useWindowChrome();
  useShortcuts();
  useReadyWorktrees();
  const needsFolder = useBoard((state) => activeSettings(state).projectPath.trim() === '');
  // A board that could not be read is not the user's: nothing to set up, and the notice must show.
  const unread = useBoardStorage((state) => state.loadError !== null);
  const settingsOpen = useShell((state) => state.settingsOpen);
  const cheatsheetOpen = useShell((state) => state.cheatsheetOpen);

  return (
    <div className="app-shell">
      <Header />
      <StorageNotice />
      <div className="app-body">
        <Sidebar />
        <Workspace />
      </div>
      {loaded && needsFolder && !unread && <WelcomeDialog />}
      {settingsOpen && <SettingsDialog onClose={() => shellStore.setState({ settingsOpen: false })} />}
      {cheatsheetOpen && <Cheatsheet onClose={() => shellStore.setState({ cheatsheetOpen: false })} />}
      <Toast />
    </div>
  );
}
