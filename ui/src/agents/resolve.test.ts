import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../board/operations';
import { AGENT_PRESETS, CLAUDE_TEMPLATE, agentIdFromTemplate, openCodeTemplate } from './presets';
import { agentChoices, modelChoicePatch, resolveAgent } from './resolve';

const amp = AGENT_PRESETS.find((preset) => preset.id === 'amp');

describe('resolveAgent', () => {
  it.each([
    [{ agentId: 'claude', claudeModel: 'opus' }, 'claude', `${CLAUDE_TEMPLATE} --model "opus"`],
    [{ agentId: 'amp', agentModel: 'ultra' }, 'amp', `${amp?.template} --mode "ultra"`],
    [{ agentId: 'amp', agentModel: 'deep' }, 'amp', `${amp?.template} --mode "high"`],
    [{ agentId: 'amp', agentModel: 'rush' }, 'amp', `${amp?.template} --mode "low"`],
    [{ agentId: 'claude', claudeModel: '   ' }, 'claude', CLAUDE_TEMPLATE],
    [{ agentId: 'aider', agentModel: 'gpt' }, 'aider', 'aider --message "{{prompt}}" --yes {{files}}'],
    [{ agentId: 'retired-tool' }, 'claude', CLAUDE_TEMPLATE],
    [{ agentId: 'opencode', openCodeModel: ' anthropic/sonnet ' }, 'opencode', `${openCodeTemplate('')} -m "anthropic/sonnet"`],
  ])('card %j runs %s with its template', (card, agentId, template) => {
    const resolved = resolveAgent(card, defaultSettings());
    expect(resolved.agentId).toBe(agentId);
    expect(resolved.template).toBe(template);
  });

  it('runs the project template for the custom agent, with its first word as binary', () => {
    const settings = { ...defaultSettings(), selectedAgentId: 'custom', agentCommandTemplate: '  mytool run "{{prompt}}"' };
    expect(resolveAgent({}, settings)).toEqual({
      agentId: 'custom',
      name: 'Custom',
      binary: 'mytool',
      template: '  mytool run "{{prompt}}"',
      isOverride: false,
    });
    expect(resolveAgent({ agentId: 'codex' }, settings).isOverride).toBe(true);
    expect(resolveAgent({ agentId: 'custom' }, settings).isOverride).toBe(false);
  });

  it('runs a card whose agent was removed with the project agent, the custom command included', () => {
    const custom = { ...defaultSettings(), selectedAgentId: 'custom', agentCommandTemplate: 'mytool "{{prompt}}"' };
    expect(resolveAgent({ agentId: 'retired-tool' }, custom)).toMatchObject({ agentId: 'custom', binary: 'mytool', isOverride: false });
    const codex = { ...defaultSettings(), selectedAgentId: 'codex' };
    expect(resolveAgent({ agentId: 'retired-tool' }, codex)).toMatchObject({ agentId: 'codex', isOverride: false });
  });

  it('falls back to the Claude preset when neither id names a preset', () => {
    const settings = { ...defaultSettings(), selectedAgentId: 'gone' };
    expect(resolveAgent({}, settings)).toMatchObject({ agentId: 'claude', template: CLAUDE_TEMPLATE });
  });
});

describe('model choice', () => {
  it.each([
    ['claude', ' opus ', { claudeModel: 'opus', agentModel: undefined }],
    ['gemini', 'flash', { agentModel: 'flash', claudeModel: undefined }],
    ['cursor', 'gpt-5', { claudeModel: undefined, agentModel: undefined }],
    ['amp', '  ', { claudeModel: undefined, agentModel: undefined }],
  ])('%s with %j', (agentId, choice, patch) => {
    expect(modelChoicePatch(agentId, choice)).toEqual(patch);
  });
});

describe('agentIdFromTemplate', () => {
  it.each([
    ['  codex exec -', 'codex'],
    ['cursor-agent --print', 'cursor'],
    ['my-own-tool "{{prompt}}"', 'custom'],
  ])('%j is %s', (template, id) => {
    expect(agentIdFromTemplate(template)).toBe(id);
  });
});

describe('agentChoices', () => {
  it('offers every preset, installed ones available, and Custom only when the project runs it', () => {
    const installed = new Set(['claude']);
    const presetsOnly = agentChoices({ selectedAgentId: 'claude' }, installed);
    expect(presetsOnly.map((choice) => choice.id)).toEqual(AGENT_PRESETS.map((preset) => preset.id));
    expect(presetsOnly.filter((choice) => choice.available).map((choice) => choice.id)).toEqual(['claude']);

    const withCustom = agentChoices({ selectedAgentId: 'custom' }, installed);
    expect(withCustom.slice(0, -1)).toEqual(presetsOnly);
    expect(withCustom.at(-1)).toMatchObject({ id: 'custom', name: 'Custom', available: true });
  });
});
