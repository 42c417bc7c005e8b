// The right column of the settings: the default agent, chosen among the presets found on this
// machine or the custom template, and the OpenCode model.
import { cli, scanAgents } from '../../agents/cli';
import { brokenTool, detectedPath, installedBinaries, useCliState } from '../../agents/cliStore';
import {
  AGENT_PRESETS,
  CUSTOM_AGENT_DESCRIPTION,
  CUSTOM_AGENT_ID,
  CUSTOM_AGENT_NAME,
  openCodeTemplate,
  presetTemplate,
  type AgentPreset,
} from '../../agents/presets';
import { activeSettings } from '../../board/operations';
import { board, boardStore, useBoard } from '../../board/store';
import { AgentIcon } from './AgentIcon';
import { OpenCodeModelPicker } from './OpenCodeModelPicker';
import { useOpenCodeModels } from './useOpenCodeModels';

function choosePreset(preset: AgentPreset) {
  const settings = activeSettings(boardStore.getState());
  board.updateSettings({ selectedAgentId: preset.id, agentCommandTemplate: presetTemplate(preset, settings.openCodeModel) });
}

function chooseOpenCodeModel(model: string) {
  const settings = activeSettings(boardStore.getState());
  board.updateSettings(
    settings.selectedAgentId === 'opencode'
      ? { openCodeModel: model, agentCommandTemplate: openCodeTemplate(model) }
      : { openCodeModel: model },
  );
}

function OpenCodeModels() {
  const model = useBoard((state) => activeSettings(state).openCodeModel);
  const { models, loading, error, reload } = useOpenCodeModels();

  return (
    <div className="field opencode-models">
      <div className="field-label-row">
        <span className="field-label">OpenCode Model</span>
        <button type="button" className="icon-button" title="Refresh models" aria-label="Refresh models" disabled={loading} onClick={reload}>
          ↻
        </button>
      </div>
      <OpenCodeModelPicker models={models} value={model} onChange={chooseOpenCodeModel} />
      {loading && <p className="hint">Loading models...</p>}
      {error && <p className="error-text">{error}</p>}
      <p className="hint">
        Uses <code>-m</code> provider/model format. Configure providers in OpenCode if the list is empty.
      </p>
    </div>
  );
}

export function AgentList() {
  const selected = useBoard((state) => activeSettings(state).selectedAgentId);
  const scan = useCliState(cli.store, (state) => state);
  const isInstalled = (preset: AgentPreset) => detectedPath(scan, preset.binary) !== undefined;
  const nothingFound = scan.hasScanned && !scan.scanning && installedBinaries(scan).size === 0;
  const openCodeActive = selected === 'opencode' && AGENT_PRESETS.some((preset) => preset.id === 'opencode' && isInstalled(preset));

  return (
    <div className="agent-column">
      <div className="field-label-row">
        <span className="field-label">Default AI Agent</span>
        <button type="button" className="button small" disabled={scan.scanning} onClick={() => void scanAgents()}>
          <span className={scan.scanning ? 'spin' : ''}>↻</span> Scan
        </button>
      </div>
      {scan.error && <p className="error-text">{scan.error}</p>}
      <ul className="agent-list" role="listbox" aria-label="Default AI Agent">
        {AGENT_PRESETS.map((preset) => {
          const path = detectedPath(scan, preset.binary);
          return (
            <li key={preset.id}>
              <button
                type="button"
                role="option"
                aria-selected={selected === preset.id}
                className="agent-entry"
                disabled={path === undefined}
                onClick={() => choosePreset(preset)}
              >
                <AgentIcon agentId={preset.id} />
                <span className="agent-text">
                  <span className="agent-name">
                    {preset.name} <span className="mono muted">{preset.binary}</span>
                  </span>
                  <span className="agent-description">{preset.description}</span>
                  <span className="agent-path mono">{path ?? brokenTool(scan, preset.binary) ?? 'Not installed'}</span>
                </span>
                <span className="tick">{selected === preset.id ? '✓' : ''}</span>
              </button>
            </li>
          );
        })}
        <li>
          <button
            type="button"
            role="option"
            aria-selected={selected === CUSTOM_AGENT_ID}
            className="agent-entry"
            onClick={() => board.updateSettings({ selectedAgentId: CUSTOM_AGENT_ID })}
          >
            <AgentIcon agentId={CUSTOM_AGENT_ID} />
            <span className="agent-text">
              <span className="agent-name">{CUSTOM_AGENT_NAME}</span>
              <span className="agent-description">{CUSTOM_AGENT_DESCRIPTION}</span>
            </span>
            <span className="tick">{selected === CUSTOM_AGENT_ID ? '✓' : ''}</span>
          </button>
        </li>
      </ul>
      {nothingFound && <p className="hint">No supported agents found. Install one, then click Scan.</p>}
      {openCodeActive && <OpenCodeModels />}
    </div>
  );
}
