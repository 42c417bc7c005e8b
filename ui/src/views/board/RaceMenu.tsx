// "Race two agents": the menu of second attempts, one per installed preset variant.
import { useCallback, useRef, useState } from 'react';
import { raceVariants } from '../../engine/race';
import { AgentIcon } from '../settings/AgentIcon';
import { RACE_MENU_WIDTH } from './boardLogic';
import { startRace } from './actions';
import { PopupMenu } from './PopupMenu';

export function RaceMenu({ cardId, installed }: { cardId: string; installed: ReadonlySet<string> }) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  return (
    <>
      <button
        ref={button}
        type="button"
        className="tile-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
      >
        Race two agents
      </button>
      {open && (
        <PopupMenu
          anchor={button}
          width={RACE_MENU_WIDTH}
          heading="Second attempt runs with…"
          onClose={close}
          footer="Both attempts run in isolated worktrees — merge the better one, the other is discarded."
        >
          {raceVariants(installed).map((variant) => (
            <button
              key={variant.label}
              type="button"
              role="menuitem"
              className="popup-menu-item"
              onClick={() => {
                setOpen(false);
                void startRace(cardId, variant);
              }}
            >
              <AgentIcon agentId={variant.agentId} size={16} />
              <span className="popup-menu-label">{variant.label}</span>
            </button>
          ))}
        </PopupMenu>
      )}
    </>
  );
}
