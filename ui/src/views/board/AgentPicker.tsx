// The tile's agent button and its menu: every preset, the card's own ticked, the missing ones
// disabled. Choosing the project's default removes the card's override.
import { useCallback, useRef, useState } from 'react';
import { cli } from '../../agents/cli';
import { installedBinaries, useCliState } from '../../agents/cliStore';
import { isAgentInstalled } from '../../agents/migrations';
import { CUSTOM_AGENT_ID, CUSTOM_AGENT_NAME, findPreset } from '../../agents/presets';
import { agentChoices, resolveAgent } from '../../agents/resolve';
import { board } from '../../board/store';
import type { Card, ProjectSettings } from '../../board/types';
import { AgentIcon } from '../settings/AgentIcon';
import { agentPickerTooltip, agentMissingNote, AGENT_MENU_WIDTH } from './boardLogic';
import { PopupMenu } from './PopupMenu';

const agentName = (agentId: string) =>
  agentId === CUSTOM_AGENT_ID ? CUSTOM_AGENT_NAME : (findPreset(agentId)?.name ?? agentId);

export function AgentPicker({ card, settings }: { card: Card; settings: ProjectSettings }) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const installed = useCliState(cli.store, (state) => state.installedClis);
  const binaries = installedBinaries({ installedClis: installed, scanning: false, error: '', hasScanned: true });
  const agent = resolveAgent(card, settings);
  const agentInstalled = isAgentInstalled(agent.agentId, binaries);
  const defaultName = agentName(settings.selectedAgentId);

  // A model belongs to the agent it was chosen for: another agent starts with its own default.
  const choose = (agentId: string) => {
    const modelReset = agentId === agent.agentId ? {} : { claudeModel: undefined, agentModel: undefined, openCodeModel: undefined };
    board.updateCard(card.id, { agentId: agentId === settings.selectedAgentId ? undefined : agentId, ...modelReset });
    setOpen(false);
  };
  const choices = agentChoices(settings, binaries);

  return (
    <>
      <button
        ref={button}
        type="button"
        className="tile-agent-button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={`Agent: ${agent.name}`}
        title={agentPickerTooltip(agent.name, agent.isOverride, defaultName, agentInstalled)}
        onClick={() => setOpen((shown) => !shown)}
      >
        <AgentIcon agentId={agent.agentId} size={18} />
        <span className="tile-agent-name">{agent.name}</span>
        {!agentInstalled && <span className="tile-agent-missing">!</span>}
      </button>
      {open && (
        <PopupMenu
          anchor={button}
          width={AGENT_MENU_WIDTH}
          heading="Agent for this task"
          onClose={close}
          footer={
            <>
              <div>Default in Settings: {defaultName}</div>
              {!agentInstalled && <div className="popup-menu-warning">{agentMissingNote(agent.name)}</div>}
            </>
          }
        >
          {choices.map((choice) => (
            <button
              key={choice.id}
              type="button"
              role="menuitemradio"
              aria-checked={choice.id === agent.agentId}
              className="popup-menu-item"
              disabled={!choice.available}
              onClick={() => choose(choice.id)}
            >
              <AgentIcon agentId={choice.id} size={16} />
              <span className="popup-menu-label">{choice.name}</span>
              {choice.id === agent.agentId && <span className="popup-menu-tick">✓</span>}
            </button>
          ))}
        </PopupMenu>
      )}
    </>
  );
}
