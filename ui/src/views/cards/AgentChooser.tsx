// The card dialog's agent section: one button per agent the card may run (the tile's menu lists
// the same), the chosen preset's model buttons, and for OpenCode the model picker over the models
// the tool reports.
import { useId, useMemo } from 'react';
import { cli } from '../../agents/cli';
import { useCliState } from '../../agents/cliStore';
import { agentChoices } from '../../agents/resolve';
import type { ProjectSettings } from '../../board/types';
import { AgentIcon } from '../settings/AgentIcon';
import { OpenCodeModelPicker } from '../settings/OpenCodeModelPicker';
import { useOpenCodeModels } from '../settings/useOpenCodeModels';
import { agentChoiceLine, modelLine, modelOptionsOf, type CardForm } from './cardForm';

type AgentFields = Pick<CardForm, 'agentId' | 'model' | 'openCodeModel'>;

interface ChooserProps {
  fields: AgentFields;
  settings: ProjectSettings;
  onAgent: (agentId: string) => void;
  onModel: (model: string) => void;
  onOpenCodeModel: (model: string) => void;
}

function OpenCodeModelField({ value, onChange }: { value: string; onChange: (model: string) => void }) {
  const { models, loading, error, reload } = useOpenCodeModels();

  return (
    <div className="field">
      <div className="field-label-row">
        <span className="field-label">Model</span>
        <button type="button" className="icon-button" title="Refresh models" aria-label="Refresh models" disabled={loading} onClick={reload}>
          ↻
        </button>
      </div>
      <OpenCodeModelPicker models={models} value={value} onChange={onChange} />
      {loading && <p className="hint">Loading models...</p>}
      {error && <p className="error-text pre-line">{error}</p>}
    </div>
  );
}

export function AgentChooser({ fields, settings, onAgent, onModel, onOpenCodeModel }: ChooserProps) {
  const installedClis = useCliState(cli.store, (state) => state.installedClis);
  const installed = useMemo(
    () => new Set(installedClis.filter((entry) => entry.problem === undefined).map((entry) => entry.binary)),
    [installedClis],
  );
  const agentLabel = useId();
  const modelLabel = useId();
  const modelPreset = modelOptionsOf(fields.agentId);
  const openCodeChosen = fields.agentId === 'opencode' && installed.has('opencode');

  return (
    <>
      <div className="field">
        <span className="field-label" id={agentLabel}>
          Agent
        </span>
        <div className="card-agent-grid" role="group" aria-labelledby={agentLabel}>
          {agentChoices(settings, installed).map((choice) => (
            <button
              key={choice.id}
              type="button"
              className="card-agent"
              aria-pressed={fields.agentId === choice.id}
              disabled={!choice.available}
              title={choice.available ? choice.description : 'Not installed'}
              onClick={() => onAgent(choice.id)}
            >
              <AgentIcon agentId={choice.id} size={20} />
              <span className="card-agent-name">{choice.name}</span>
            </button>
          ))}
        </div>
        <p className="hint">{agentChoiceLine(fields.agentId, settings)}</p>
      </div>
      {modelPreset?.models && (
        <div className="field">
          <span className="field-label" id={modelLabel}>
            {modelPreset.modelLabel ?? 'Model'}
          </span>
          <div className="card-model-row" role="group" aria-labelledby={modelLabel}>
            {modelPreset.models.map((option) => (
              <button
                key={option.value || 'default'}
                type="button"
                className="card-model"
                aria-pressed={fields.model.trim() === option.value}
                onClick={() => onModel(option.value)}
              >
                {option.label}
              </button>
            ))}
          </div>
          <p className="hint">{modelLine(modelPreset, fields.model)}</p>
        </div>
      )}
      {openCodeChosen && <OpenCodeModelField value={fields.openCodeModel} onChange={onOpenCodeModel} />}
    </>
  );
}
