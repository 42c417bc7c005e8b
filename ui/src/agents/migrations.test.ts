import { describe, expect, it } from 'vitest';
import { AGENT_PRESETS, CLAUDE_TEMPLATE, CODEX_TEMPLATE, openCodeTemplate } from './presets';
import { agentSettingsPatch, defaultAgentPatch, migrateTemplate } from './migrations';

const none = new Set<string>();

describe('template migrations', () => {
  // Templates as earlier versions stored them, and what each becomes.
  it.each([
    ['codex', 'codex exec -', CODEX_TEMPLATE],
    ['codex', 'codex --ask-for-approval never "{{prompt}}"', CODEX_TEMPLATE],
    ['custom', 'mytool --ask-for-approval', CODEX_TEMPLATE],
    [
      'codex',
      'codex exec --ignore-user-config --dangerously-bypass-approvals-and-sandbox -C "{{workspace}}" -',
      CODEX_TEMPLATE,
    ],
    ['codex', 'codex exec --ignore-user-config -', CODEX_TEMPLATE],
    ['codex', 'codex exec --dangerously-bypass-approvals-and-sandbox -C "{{workspace}}" -m o3 --ignore-user-config -', 'codex exec --dangerously-bypass-approvals-and-sandbox -C "{{workspace}}" -m o3 -'],
    ['opencode', 'opencode run -q "{{prompt}}"', openCodeTemplate('openai/gpt')],
    ['custom', 'opencode run -q "{{prompt}}"', openCodeTemplate('openai/gpt')],
    ['claude', 'claude "{{prompt}}" --permission-mode acceptEdits --allowedTools "Bash,Read,Edit,Write" {{files}}', CLAUDE_TEMPLATE],
    ['custom', 'claude "{{prompt}}" {{files}} --model opus', 'claude "{{prompt}}" --model opus'],
    ['gemini', 'gemini --approval-mode=yolo -p "{{prompt}}"', 'gemini --skip-trust --approval-mode=yolo -p "{{prompt}}"'],
  ])('%s with %j becomes %j', (selectedAgentId, agentCommandTemplate, expected) => {
    const settings = { selectedAgentId, agentCommandTemplate, openCodeModel: 'openai/gpt' };
    const patch = migrateTemplate(settings);
    expect(patch).toEqual({ agentCommandTemplate: expected });
    expect(migrateTemplate({ ...settings, agentCommandTemplate: expected })).toBeNull();
  });

  it('leaves current templates, and flags a user wrote into a custom template, alone', () => {
    const current = AGENT_PRESETS.map((preset) => [preset.id, preset.template] as const);
    for (const [selectedAgentId, agentCommandTemplate] of [
      ...current,
      ['codex', 'aider -q "{{prompt}}"'],
      ['codex', 'codex exec -C "{{workspace}}" --dangerously-bypass-approvals-and-sandbox -'],
      ['custom', 'codex exec --ignore-user-config -'],
      ['custom', 'gemini -p "{{prompt}}"'],
      ['aider', 'aider --message "{{prompt}}" --yes {{files}}'],
    ] as const) {
      expect(migrateTemplate({ selectedAgentId, agentCommandTemplate, openCodeModel: '' })).toBeNull();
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
