// The terminal view: the focused card in full, with its terminal attached to the card's session
// in the core, a search bar and a status line; a placeholder while no card is focused. The
// workspace keeps it mounted while the board shows, so output keeps arriving and the scroll
// position stays. Each focused card gets a panel and a terminal of its own.
import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { agentLogStore, cardOutput } from '../../board/agentLog';
import { activeMainView, getCard } from '../../board/operations';
import { board, boardStore, useBoard } from '../../board/store';
import type { Card } from '../../board/types';
import { engine } from '../../engine';
import { errorMessage } from '../../util/errorMessage';
import { clearErrors, setWorkspaceError } from '../board/notices';
import type { CardTerminal, CardTerminalState } from './cardTerminal';
import { TerminalHeader } from './TerminalHeader';
import { TerminalIcon } from './TerminalIcon';
import { TerminalNotices } from './TerminalNotices';
import { TerminalSearchBar } from './TerminalSearchBar';
import { isRunning, isTerminalSearchKey, statusLine } from './terminalText';
import './terminal.css';

const NO_SESSION: CardTerminalState = { ptyAlive: false, hasBuffer: false };
const noSubscription = () => () => undefined;

const isTerminalViewActive = () => activeMainView(boardStore.getState()) === 'terminal';

const storedOutputOf = (cardId: string) => {
  const card = board.getCard(cardId);
  return cardOutput(agentLogStore, cardId, card?.agentLog ?? '');
};

function useStoredOutput(card: Card): string {
  const live = useSyncExternalStore(
    (listener) => agentLogStore.subscribe(card.id, listener),
    () => (agentLogStore.has(card.id) ? agentLogStore.get(card.id) : null),
  );
  return live ?? card.agentLog;
}

function CardPanel({ card, active }: { card: Card; active: boolean }) {
  const hostRef = useRef<HTMLDivElement>(null);
  const [terminal, setTerminal] = useState<CardTerminal | null>(null);
  const [opening, setOpening] = useState(false);
  const [openShellError, setOpenShellError] = useState<string | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const running = isRunning(card);
  const storedOutput = useStoredOutput(card);
  const { ptyAlive, hasBuffer } = useSyncExternalStore(
    terminal?.subscribe ?? noSubscription,
    terminal?.getState ?? (() => NO_SESSION),
  );
  const cardId = card.id;
  // The emulator starts the first time the view shows this card: cards focused behind the board
  // (each card of a burst of starts is focused in turn) cost nothing until one is looked at.
  const [shown, setShown] = useState(active);
  if (active && !shown) setShown(true);

  // The emulator is a chunk of its own, fetched when the first card is shown, so the board
  // does not wait for it.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    if (!shown) {
      void import('./cardTerminal').catch(() => undefined);
      return;
    }
    let created: CardTerminal | null = null;
    let detached = false;
    import('./cardTerminal')
      .then(({ CardTerminal }) => {
        if (detached) return;
        created = new CardTerminal({
          cardId,
          host,
          isActive: isTerminalViewActive,
          isRunning: () => {
            const current = board.getCard(cardId);
            return current !== undefined && isRunning(current);
          },
          storedOutput: () => storedOutputOf(cardId),
        });
        setTerminal(created);
        return created.attach();
      })
      .catch((error: unknown) => console.error('Zarn: the terminal could not be started', error));
    return () => {
      detached = true;
      created?.dispose();
      setTerminal(null);
    };
  }, [cardId, shown]);

  useEffect(() => {
    void terminal?.setRunning(running);
  }, [terminal, running]);

  useEffect(() => {
    void terminal?.setActive(active);
  }, [terminal, active]);

  async function openShell(): Promise<void> {
    setOpenShellError(null);
    clearErrors();
    setOpening(true);
    try {
      await engine.openShell(cardId);
      await terminal?.refreshAlive();
      await terminal?.syncFromSession();
      terminal?.focus();
    } catch (error) {
      setOpenShellError(errorMessage(error));
      setWorkspaceError(errorMessage(error));
    } finally {
      setOpening(false);
    }
  }

  const closeSearch = () => {
    setSearchOpen(false);
    terminal?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (!isTerminalSearchKey(event)) return;
    event.preventDefault();
    setSearchOpen(true);
  };

  const typeable = ptyAlive;
  const interactive = typeable || running;
  const status = statusLine({ opening, typeable, running, hasBuffer, storedOutput, openShellError });

  return (
    <div className="terminal-panel" onKeyDown={onKeyDown}>
      <TerminalHeader
        card={card}
        running={running}
        typeable={typeable}
        opening={opening}
        ptyAlive={ptyAlive}
        searchOpen={searchOpen}
        onOpenShell={() => void openShell()}
        onToggleSearch={() => (searchOpen ? closeSearch() : setSearchOpen(true))}
      />
      {searchOpen && <TerminalSearchBar terminal={terminal} onClose={closeSearch} />}
      <div className={`terminal-frame ${interactive ? 'interactive' : ''}`}>
        <div className="terminal-host" ref={hostRef} data-card-id={cardId} />
        <div className={`terminal-status ${status.isError ? 'error' : ''}`} role="status">
          {status.text}
        </div>
      </div>
    </div>
  );
}

function TerminalPlaceholder() {
  return (
    <div className="terminal-placeholder">
      <TerminalIcon size={36} />
      <div className="terminal-placeholder-title">Terminal view</div>
      <div className="terminal-placeholder-hint">Select a task from the sidebar to view its agent output.</div>
    </div>
  );
}

export function TerminalPanel() {
  const card = useBoard((state) => getCard(state, state.focusedCardId ?? ''));
  const active = useBoard((state) => activeMainView(state) === 'terminal');
  return (
    <div className="terminal-view">
      <TerminalNotices />
      {card ? <CardPanel key={card.id} card={card} active={active} /> : <TerminalPlaceholder />}
    </div>
  );
}
