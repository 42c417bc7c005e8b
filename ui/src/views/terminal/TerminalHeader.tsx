// The terminal view's header: the card's title, where it stands (column, branch, time running,
// whether the agent can be typed to), and the panel's controls.
import { useEffect, useState } from 'react';
import type { Card } from '../../board/types';
import { TerminalIcon } from './TerminalIcon';
import { elapsedText } from '../board/boardLogic';
import { branchLabel, columnLabel } from './terminalText';

// The current time, ticking every second while `ticking`.
function useSecondClock(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}

export interface TerminalHeaderProps {
  card: Card;
  running: boolean;
  typeable: boolean;
  opening: boolean;
  ptyAlive: boolean;
  searchOpen: boolean;
  onOpenShell: () => void;
  onToggleSearch: () => void;
}

export function TerminalHeader(props: TerminalHeaderProps) {
  const { card, running, typeable, opening, ptyAlive } = props;
  const startedAt = running ? card.agentStartedAt : undefined;
  const now = useSecondClock(startedAt !== undefined);
  const branch = branchLabel(card);
  const interactive = typeable || running;

  return (
    <div className="terminal-header">
      <div className="terminal-heading">
        <div className="terminal-title" title={card.title}>
          {card.title}
        </div>
        <div className="terminal-meta">
          <span>{columnLabel(card)}</span>
          {branch !== null && (
            <>
              <span className="separator"> · </span>
              <span className="mono terminal-branch" title={branch}>
                {branch}
              </span>
            </>
          )}
          {startedAt !== undefined && (
            <>
              <span className="separator"> · </span>
              <span className="terminal-elapsed">{elapsedText(startedAt, now)}</span>
            </>
          )}
          {interactive && (
            <>
              <span className="separator"> · </span>
              <span className="terminal-mode">
                <TerminalIcon size={12} />
                {typeable ? 'Interactive' : 'Running'}
              </span>
            </>
          )}
        </div>
      </div>
      <div className="terminal-controls">
        {(running || opening) && (
          <span className="spin terminal-spinner" role="status" aria-label="Working">
            ◌
          </span>
        )}
        {!ptyAlive && (
          <button type="button" className="button small" disabled={opening} onClick={props.onOpenShell}>
            {opening ? 'Opening…' : 'Open shell'}
          </button>
        )}
        <button
          type="button"
          className={`icon-button ${props.searchOpen ? 'selected' : ''}`}
          aria-label="Search"
          aria-pressed={props.searchOpen}
          title="Search (Ctrl+Shift+F)"
          onClick={props.onToggleSearch}
        >
          <svg width="14" height="14" viewBox="0 0 16 16" fill="none" aria-hidden="true">
            <circle cx="7" cy="7" r="4.5" stroke="currentColor" strokeWidth="1.5" />
            <path d="M10.5 10.5L14 14" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
          </svg>
        </button>
      </div>
    </div>
  );
}
