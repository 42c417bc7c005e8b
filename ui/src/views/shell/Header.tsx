// The window's title area, drawn by the page: window buttons, the board/terminal switch, the
// project switcher and the settings button. The middle moves the window; a double click on
// anything that is not a control toggles maximised.
import type { MouseEvent } from 'react';
import { activeMainView } from '../../board/operations';
import { board, useBoard } from '../../board/store';
import { appWindow, transportKind } from '../../bridge';
import { ProjectSwitcher } from './ProjectSwitcher';
import { shellStore, useShell } from './shellStore';

const CONTROLS = 'button, a, input, select, textarea, [role="menu"], [role="listbox"]';

function isOnControl(event: MouseEvent): boolean {
  return (event.target as HTMLElement).closest(CONTROLS) !== null;
}

export function toggleMaximize(): void {
  appWindow.toggleMaximize().catch((error: unknown) => console.error('Failed to toggle Zarn window maximize:', error));
}

function windowAction(action: () => Promise<void>, what: string) {
  return () => {
    action().catch((error: unknown) => console.error(`Failed to ${what} Zarn window:`, error));
  };
}

export function Header() {
  const mainView = useBoard(activeMainView);
  const hasFocusedCard = useBoard((state) => state.focusedCardId !== null);
  const update = useShell((state) => state.update);

  return (
    <header
      className="app-header"
      onDoubleClick={(event) => {
        if (!isOnControl(event)) toggleMaximize();
      }}
    >
      {/* A browser tab has its own buttons; these would do nothing there. */}
      {transportKind() === 'window' && (
        <div className="window-buttons">
          <button type="button" className="window-button close" aria-label="Close" title="Close" onClick={windowAction(appWindow.close, 'close')}>
            <span>×</span>
          </button>
          <button type="button" className="window-button minimize" aria-label="Minimize" title="Minimize" onClick={windowAction(appWindow.minimize, 'minimize')}>
            <span>−</span>
          </button>
          <button type="button" className="window-button maximize" aria-label="Maximize" title="Maximize" onClick={toggleMaximize}>
            <span>+</span>
          </button>
        </div>
      )}
      <div
        className="header-drag"
        data-drag-region
        onMouseDown={(event) => {
          if (event.button === 0 && event.detail === 1 && !isOnControl(event)) {
            appWindow.startDragging().catch(() => undefined);
          }
        }}
      >
        <div className="view-switch" role="tablist" aria-label="Main workspace view">
          <button type="button" role="tab" aria-selected={mainView === 'board'} onClick={() => board.setMainView('board')}>
            Board
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={mainView === 'terminal'}
            disabled={!hasFocusedCard}
            onClick={() => board.setMainView('terminal')}
          >
            Terminal
          </button>
        </div>
        <ProjectSwitcher />
      </div>
      <button
        type="button"
        className="icon-button settings-button"
        aria-label="Settings"
        title={update ? `Zarn v${update.version} is available — open Settings` : 'Settings'}
        onClick={() => shellStore.setState({ settingsOpen: true })}
      >
        ⚙{update && <span className="update-dot" />}
      </button>
    </header>
  );
}
