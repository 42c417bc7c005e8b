import { describe, expect, it } from 'vitest';
import { findPreset, type AgentPreset } from '../../agents/presets';
import { resolveAgent } from '../../agents/resolve';
import { defaultSettings } from '../../board/operations';
import type { Card, CardTemplate, ProjectSettings } from '../../board/types';
import {
  ADDRESS_SCHEME,
  INVALID_ADDRESS,
  addAttachedPaths,
  agentChoiceLine,
  cardPatchFromForm,
  chooseAgent,
  devServerAddressError,
  formFromCard,
  modelLine,
  newCardFromForm,
  templateFromForm,
  withTemplate,
  type CardForm,
} from './cardForm';

const settings: ProjectSettings = { ...defaultSettings(), selectedAgentId: 'claude', openCodeModel: 'anthropic/sonnet' };

function card(fields: Partial<Card> = {}): Card {
  return {
    id: 'c1',
    title: 'Fix header',
    description: 'Pad it',
    attachedFiles: ['/p/a.ts'],
    columnId: 'tasks',
    agentStatus: 'idle',
    agentLog: '',
    ...fields,
  };
}

function form(fields: Partial<CardForm> = {}): CardForm {
  return { ...formFromCard(undefined, settings), title: 'Task', ...fields };
}

describe('opening the card dialog', () => {
  it('starts a new card blank with the project default agent and OpenCode model', () => {
    expect(formFromCard(undefined, settings)).toEqual({
      title: '',
      description: '',
      devServerUrl: '',
      agentId: 'claude',
      model: '',
      openCodeModel: 'anthropic/sonnet',
      attachedFiles: [],
    });
  });

  it.each([
    ['the Claude model for Claude', { agentId: 'claude', claudeModel: 'opus', agentModel: 'deep' }, 'claude', 'opus'],
    ['the agent model for another agent', { agentId: 'amp', claudeModel: 'opus', agentModel: 'deep' }, 'amp', 'deep'],
    ['the project agent when the card has none', { claudeModel: 'haiku' }, 'claude', 'haiku'],
  ])('takes %s', (_name, fields, agentId, model) => {
    const opened = formFromCard(card(fields), settings);
    expect(opened.agentId).toBe(agentId);
    expect(opened.model).toBe(model);
  });

  it('copies the attached files so that editing them leaves the card alone', () => {
    const original = card();
    const opened = formFromCard(original, settings);
    opened.attachedFiles.push('/p/b.ts');
    expect(original.attachedFiles).toEqual(['/p/a.ts']);
    expect(formFromCard(card({ openCodeModel: '' }), settings).openCodeModel).toBe('');
  });
});

describe('the dev-server address check', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['http://localhost:3000', null],
    [' https://app.example.com/path ', null],
    ['localhost', INVALID_ADDRESS],
    ['http//localhost:3000', INVALID_ADDRESS],
    ['://x', INVALID_ADDRESS],
    ['ftp://files.example.com', ADDRESS_SCHEME],
    ['javascript:alert(1)', ADDRESS_SCHEME],
    ['file:///etc/passwd', ADDRESS_SCHEME],
    ['localhost:3000', ADDRESS_SCHEME],
  ])('%j gives %j', (text, expected) => {
    expect(devServerAddressError(text)).toBe(expected);
  });
});

describe('choosing agents, models and files', () => {
  it('clears the model when another agent is chosen, and keeps it for the same one', () => {
    const chosen = form({ agentId: 'claude', model: 'opus' });
    expect(chooseAgent(chosen, 'claude')).toBe(chosen);
    expect(chooseAgent(chosen, 'gemini')).toMatchObject({ agentId: 'gemini', model: '' });
  });

  it('adds trimmed paths in order and skips blanks and duplicates', () => {
    expect(addAttachedPaths(['/a'], [' /b ', '/a', '', '/c', '/b'])).toEqual(['/a', '/b', '/c']);
  });

  it.each([
    ['claude', 'Using project default (Claude Code)'],
    ['codex', 'Override for this task only'],
  ])('says whether %s is the default', (agentId, line) => {
    expect(agentChoiceLine(agentId, settings)).toBe(line);
    expect(agentChoiceLine('custom', { ...settings, selectedAgentId: 'custom' })).toBe('Using project default (Custom)');
  });

  it.each([
    ['claude', '', "Uses your Claude Code CLI's default."],
    ['claude', 'opus', 'Runs with --model opus for this task.'],
    ['amp', 'deep', 'Runs with --mode deep for this task.'],
    ['gemini', '  ', "Uses your Gemini CLI CLI's default."],
  ])('describes the %s model %j', (agentId, model, line) => {
    expect(modelLine(findPreset(agentId) as AgentPreset, model)).toBe(line);
  });
});

describe('what saving writes', () => {
  it('trims the title and address, keeps the description as typed, and leaves out defaults', () => {
    const saved = cardPatchFromForm(
      form({ title: '  Fix header  ', description: '  keep\n', devServerUrl: ' http://localhost:5173 ', model: 'opus' }),
      settings,
    );
    expect(saved).toEqual({
      title: 'Fix header',
      description: '  keep\n',
      attachedFiles: [],
      devServerUrl: 'http://localhost:5173',
      agentId: undefined,
      openCodeModel: undefined,
      claudeModel: 'opus',
      agentModel: undefined,
    });
  });

  it('removes an override set back to the project default, and a blank address', () => {
    const saved = cardPatchFromForm(form({ agentId: 'claude', devServerUrl: '  ' }), settings);
    expect(saved).toMatchObject({ agentId: undefined, devServerUrl: undefined });
    expect(Object.keys(saved)).toContain('agentId');
    expect(Object.keys(saved)).toContain('devServerUrl');
  });

  it.each([
    ['another agent', 'codex', 'other/model', undefined],
    ['OpenCode with the project model', 'opencode', ' anthropic/sonnet ', undefined],
    ['OpenCode with its own model', 'opencode', ' openai/gpt ', 'openai/gpt'],
    ['OpenCode with the default choice', 'opencode', '', ''],
  ])('keeps the OpenCode model for %s only when it differs', (_name, agentId, openCodeModel, stored) => {
    expect(cardPatchFromForm(form({ agentId, openCodeModel }), settings).openCodeModel).toBe(stored);
  });

  it.each([
    ['claude', 'sonnet', { claudeModel: 'sonnet', agentModel: undefined }],
    ['gemini', 'flash', { agentModel: 'flash', claudeModel: undefined }],
    ['codex', 'whatever', { agentModel: undefined, claudeModel: undefined }],
    ['amp', '', { agentModel: undefined, claudeModel: undefined }],
  ])('puts a %s model choice in its own field', (agentId, model, fields) => {
    expect(cardPatchFromForm(form({ agentId, model }), settings)).toMatchObject(fields);
  });

  it('runs the agent and model the dialog showed', () => {
    const saved = newCardFromForm(form({ agentId: 'amp', model: 'ultra' }), settings);
    expect(resolveAgent(saved, settings).template).toBe('amp --dangerously-allow-all -x "{{prompt}}" --mode "ultra"');
    const opencode = newCardFromForm(form({ agentId: 'opencode', openCodeModel: 'openai/gpt' }), settings);
    expect(resolveAgent(opencode, settings).template).toContain('-m "openai/gpt"');
  });

  it('gives a new card only the fields it has', () => {
    const fields = newCardFromForm(form({ title: ' A ', agentId: 'codex' }), settings);
    expect(fields).toEqual({ title: 'A', description: '', attachedFiles: [], agentId: 'codex' });
  });
});

describe('card templates', () => {
  it('keep the fields under the trimmed title, with any chosen OpenCode model', () => {
    const template = templateFromForm(
      form({ title: ' Bump deps ', description: 'all', attachedFiles: ['/p/x'], agentId: 'opencode', openCodeModel: 'anthropic/sonnet', devServerUrl: 'http://h:1' }),
      settings,
      't1',
    );
    expect(template).toEqual({
      id: 't1',
      name: 'Bump deps',
      title: 'Bump deps',
      description: 'all',
      attachedFiles: ['/p/x'],
      agentId: 'opencode',
      openCodeModel: 'anthropic/sonnet',
      devServerUrl: 'http://h:1',
    });
    expect(templateFromForm(form({ agentId: 'opencode', openCodeModel: ' ' }), settings, 't2')).not.toHaveProperty('openCodeModel');
    expect(templateFromForm(form({ model: 'opus' }), settings, 't3')).toMatchObject({ claudeModel: 'opus' });
  });

  it('replace a template of the same name in place and keep its id', () => {
    const existing: CardTemplate[] = [
      { id: 'a', name: 'One', title: 'One', description: 'old', attachedFiles: [] },
      { id: 'b', name: 'Two', title: 'Two', description: '', attachedFiles: [] },
    ];
    const replaced = withTemplate(existing, { id: 'new', name: 'One', title: 'One', description: 'new', attachedFiles: [] });
    expect(replaced.map((template) => [template.id, template.description])).toEqual([
      ['a', 'new'],
      ['b', ''],
    ]);
    expect(withTemplate(undefined, existing[1]!)).toEqual([existing[1]]);
    expect(withTemplate(existing, { ...existing[0]!, id: 'c', name: 'one' })).toHaveLength(3);
  });
});
