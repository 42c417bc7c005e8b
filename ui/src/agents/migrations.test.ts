import { describe, expect, it } from 'vitest';
import { CODEX_TEMPLATE, openCodeTemplate } from './presets';
import { agentSettingsPatch, defaultAgentPatch, migrateTemplate } from './migrations';

const none = new Set<string>();

describe('template migrations', () => {
  it.each([
    ['codex', 'codex exec -C "{{workspace}}" --dangerously-bypass-approvals-and-sandbox -', CODEX_TEMPLATE],
    ['codex', 'codex --ask-for-approval never "{{prompt}}"', CODEX_TEMPLATE],
    ['custom', 'mytool --ask-for-approval', CODEX_TEMPLATE],
    ['opencode', 'opencode run -q "{{prompt}}"', openCodeTemplate('openai/gpt')],
    ['custom', 'opencode run -q "{{prompt}}"', openCodeTemplate('openai/gpt')],
  ])('%s with %j becomes %j', (selectedAgentId, agentCommandTemplate, expected) => {
    const patch = migrateTemplate({ selectedAgentId, agentCommandTemplate, openCodeModel: 'openai/gpt' });
    expect(patch).toEqual({ agentCommandTemplate: expected });
  });

  it('leaves current templates alone', () => {
    for (const agentCommandTemplate of [CODEX_TEMPLATE, 'aider -q "{{prompt}}"']) {
      expect(migrateTemplate({ selectedAgentId: 'codex', agentCommandTemplate, openCodeModel: '' })).toBeNull();
    }
  });
});

describe('default-agent check', () => {
  it('selects the first installed preset when the selected one is missing', () => {
    const settings = { selectedAgentId: 'claude', agentCommandTemplate: 'claude', openCodeModel: '' };
    expect(defaultAgentPatch(settings, new Set(['aider']))).toEqual({
      selectedAgentId: 'aider',
      agentCommandTemplate: 'aider --message "{{prompt}}" --yes {{files}}',
    });
    expect(defaultAgentPatch(settings, new Set(['opencode', 'aider']))).toEqual({
      selectedAgentId: 'opencode',
      agentCommandTemplate: openCodeTemplate(''),
    });
  });

  it('changes nothing for custom, for an installed agent, or with nothing installed', () => {
    expect(defaultAgentPatch({ selectedAgentId: 'custom', agentCommandTemplate: 'x', openCodeModel: '' }, none)).toBeNull();
    expect(defaultAgentPatch({ selectedAgentId: 'aider', agentCommandTemplate: 'x', openCodeModel: '' }, new Set(['aider', 'claude']))).toBeNull();
    expect(defaultAgentPatch({ selectedAgentId: 'claude', agentCommandTemplate: 'x', openCodeModel: '' }, none)).toBeNull();
  });

  it('runs the check on the migrated settings', () => {
    const settings = { selectedAgentId: 'codex', agentCommandTemplate: 'codex exec -', openCodeModel: '' };
    expect(agentSettingsPatch(settings, new Set(['codex']))).toEqual({ agentCommandTemplate: CODEX_TEMPLATE });
    expect(agentSettingsPatch(settings, new Set(['amp']))).toMatchObject({ selectedAgentId: 'amp' });
  });
});
