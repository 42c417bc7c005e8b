// Which agent a card runs and with which command template, from the card's overrides and its
// project's settings; and where a card's model choice is kept.
import type { Card, CardPatch, ProjectSettings } from '../board/types';
import {
  AGENT_PRESETS,
  CUSTOM_AGENT_ID,
  CUSTOM_AGENT_DESCRIPTION,
  CUSTOM_AGENT_NAME,
  claudePreset,
  customBinary,
  findPreset,
  openCodeTemplate,
} from './presets';

export interface ResolvedAgent {
  agentId: string;
  name: string;
  binary: string;
  template: string;
  isOverride: boolean;
}

type CardAgentFields = Pick<Card, 'agentId' | 'openCodeModel' | 'claudeModel' | 'agentModel'>;

// The agent a card runs: its own choice while that agent still exists (a preset or the custom
// command), else the project's, so a card whose agent was removed runs with the project's agent.
export function effectiveAgentId(card: Pick<Card, 'agentId'>, settings: ProjectSettings): string {
  const own = card.agentId;
  const known = own !== undefined && (own === CUSTOM_AGENT_ID || findPreset(own) !== undefined);
  return known ? own : settings.selectedAgentId;
}

export interface AgentChoice {
  id: string;
  name: string;
  description: string;
  available: boolean;
}

// The agents a card may be set to, for the tile's menu and the card dialog alike: every preset
// (available when its binary is installed), and the custom command when the project runs it, since
// that command is the project's own.
export function agentChoices(settings: Pick<ProjectSettings, 'selectedAgentId'>, installed: ReadonlySet<string>): AgentChoice[] {
  const presets = AGENT_PRESETS.map((preset) => ({
    id: preset.id,
    name: preset.name,
    description: preset.description,
    available: installed.has(preset.binary),
  }));
  if (settings.selectedAgentId !== CUSTOM_AGENT_ID) return presets;
  return [...presets, { id: CUSTOM_AGENT_ID, name: CUSTOM_AGENT_NAME, description: CUSTOM_AGENT_DESCRIPTION, available: true }];
}

export function resolveAgent(card: CardAgentFields, settings: ProjectSettings): ResolvedAgent {
  const agentId = effectiveAgentId(card, settings);
  const isOverride = agentId !== settings.selectedAgentId;
  if (agentId === CUSTOM_AGENT_ID) {
    const template = settings.agentCommandTemplate;
    return { agentId, name: CUSTOM_AGENT_NAME, binary: customBinary(template), template, isOverride };
  }
  const preset = findPreset(agentId) ?? findPreset(settings.selectedAgentId);
  if (!preset) {
    const claude = claudePreset();
    return { agentId: claude.id, name: claude.name, binary: claude.binary, template: claude.template, isOverride };
  }
  let template = preset.template;
  if (preset.id === 'opencode') {
    template = openCodeTemplate(card.openCodeModel ?? settings.openCodeModel);
  } else {
    const chosen = (preset.id === 'claude' ? card.claudeModel : card.agentModel)?.trim() ?? '';
    const model = preset.renamedModels?.[chosen] ?? chosen;
    if (preset.modelFlag && model !== '') template = `${template} --${preset.modelFlag} "${model}"`;
  }
  return { agentId: preset.id, name: preset.name, binary: preset.binary, template, isOverride };
}

// The card fields to change for a model chosen in a card's agent menu. A blank choice, or an
// agent without a model list, clears both.
export function modelChoicePatch(agentId: string, choice: string): CardPatch {
  const trimmed = choice.trim();
  const preset = findPreset(agentId);
  if (trimmed === '' || !preset?.models) return { claudeModel: undefined, agentModel: undefined };
  return agentId === 'claude'
    ? { claudeModel: trimmed, agentModel: undefined }
    : { agentModel: trimmed, claudeModel: undefined };
}
