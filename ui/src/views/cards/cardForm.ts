// The rules of the card dialog: what it shows when it opens, which addresses it accepts, what a
// save writes to the card and what a template keeps. The dialog component only wires these up.
import { findPreset, type AgentPreset } from '../../agents/presets';
import { modelChoicePatch, resolveAgent } from '../../agents/resolve';
import type { Card, CardPatch, CardTemplate, NewCard, ProjectSettings } from '../../board/types';

// The fields as the dialog holds them while the user edits. `model` is the chosen option of the
// agent's model list ("" for the tool's own default); `openCodeModel` is the OpenCode picker's.
export interface CardForm {
  title: string;
  description: string;
  devServerUrl: string;
  agentId: string;
  model: string;
  openCodeModel: string;
  attachedFiles: string[];
}

export const INVALID_ADDRESS = 'Enter a valid URL (e.g. http://localhost:3000)';
export const ADDRESS_SCHEME = 'URL must start with http:// or https://';
export const ADDRESS_HINT = 'Opens from a badge on the card while the task is in progress.';

// Blank for a new card; a card's own choices, else the project's, when editing.
export function formFromCard(card: Card | undefined, settings: ProjectSettings): CardForm {
  const agentId = card?.agentId ?? settings.selectedAgentId;
  return {
    title: card?.title ?? '',
    description: card?.description ?? '',
    devServerUrl: card?.devServerUrl ?? '',
    agentId,
    model: (agentId === 'claude' ? card?.claudeModel : card?.agentModel) ?? '',
    openCodeModel: card?.openCodeModel ?? settings.openCodeModel,
    attachedFiles: [...(card?.attachedFiles ?? [])],
  };
}

// The refusal for a dev-server address, or null when it may be stored. Blank is allowed.
export function devServerAddressError(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  let address: URL;
  try {
    address = new URL(trimmed);
  } catch {
    return INVALID_ADDRESS;
  }
  return address.protocol === 'http:' || address.protocol === 'https:' ? null : ADDRESS_SCHEME;
}

// Choosing another agent drops the model chosen for the previous one: model lists differ per tool.
export function chooseAgent(form: CardForm, agentId: string): CardForm {
  return agentId === form.agentId ? form : { ...form, agentId, model: '' };
}

// Paths are trimmed and added in order; blanks and paths already listed are skipped.
export function addAttachedPaths(current: readonly string[], paths: readonly string[]): string[] {
  const result = [...current];
  for (const path of paths.map((entry) => entry.trim())) {
    if (path !== '' && !result.includes(path)) result.push(path);
  }
  return result;
}

export function agentChoiceLine(agentId: string, settings: ProjectSettings): string {
  if (agentId !== settings.selectedAgentId) return 'Override for this task only';
  return `Using project default (${resolveAgent({}, settings).name})`;
}

// The presets whose model is chosen from a fixed list of buttons.
export function modelOptionsOf(agentId: string): AgentPreset | undefined {
  const preset = findPreset(agentId);
  return preset?.models ? preset : undefined;
}

export function modelLine(preset: AgentPreset, model: string): string {
  const chosen = model.trim();
  if (chosen === '' || !preset.modelFlag) return `Uses your ${preset.name} CLI's default.`;
  return `Runs with --${preset.modelFlag} ${chosen} for this task.`;
}

// What saving writes to the card. A key given as undefined removes the field: an agent equal to
// the project's default is no override, and an OpenCode model equal to the project's is inherited.
export function cardPatchFromForm(form: CardForm, settings: ProjectSettings): CardPatch {
  const address = form.devServerUrl.trim();
  const openCodeModel = form.openCodeModel.trim();
  const keepsOpenCodeModel = form.agentId === 'opencode' && openCodeModel !== settings.openCodeModel.trim();
  return {
    title: form.title.trim(),
    description: form.description,
    attachedFiles: [...form.attachedFiles],
    devServerUrl: address === '' ? undefined : address,
    agentId: form.agentId === settings.selectedAgentId ? undefined : form.agentId,
    openCodeModel: keepsOpenCodeModel ? openCodeModel : undefined,
    ...modelChoicePatch(form.agentId, form.model),
  };
}

function withoutRemovedFields<T extends object>(patch: T): T {
  return Object.fromEntries(Object.entries(patch).filter(([, value]) => value !== undefined)) as T;
}

export function newCardFromForm(form: CardForm, settings: ProjectSettings): NewCard {
  return withoutRemovedFields(cardPatchFromForm(form, settings)) as NewCard;
}

// A template keeps the dialog's fields under the card's title. Unlike a card it keeps any chosen
// OpenCode model, so the template runs the same model whatever the project's becomes.
export function templateFromForm(form: CardForm, settings: ProjectSettings, id: string): CardTemplate {
  const fields = newCardFromForm(form, settings);
  const openCodeModel = form.openCodeModel.trim();
  return withoutRemovedFields({
    id,
    name: fields.title,
    title: fields.title,
    description: fields.description,
    attachedFiles: fields.attachedFiles,
    agentId: fields.agentId,
    openCodeModel: form.agentId === 'opencode' && openCodeModel !== '' ? openCodeModel : undefined,
    claudeModel: fields.claudeModel,
    agentModel: fields.agentModel,
    devServerUrl: fields.devServerUrl,
  });
}

// A template of the same name is replaced in place and keeps its id.
export function withTemplate(templates: readonly CardTemplate[] | undefined, template: CardTemplate): CardTemplate[] {
  const list = [...(templates ?? [])];
  const index = list.findIndex((existing) => existing.name === template.name);
  if (index === -1) return [...list, template];
  list[index] = { ...template, id: list[index]!.id };
  return list;
}
