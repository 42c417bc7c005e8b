// Keeps stored projects runnable as the agent tools change: templates rewritten for flags the
// tools dropped, and a default agent that is actually installed.
import type { ProjectSettings, SettingsPatch } from '../board/types';
import { AGENT_PRESETS, CODEX_TEMPLATE, CUSTOM_AGENT_ID, findPreset, openCodeTemplate, presetTemplate } from './presets';

type AgentSettings = Pick<ProjectSettings, 'selectedAgentId' | 'agentCommandTemplate' | 'openCodeModel'>;

const codexRequiredParts = ['dangerously-bypass-approvals-and-sandbox', '-C "{{workspace}}"'];

const runs = (settings: AgentSettings, template: string, agentId: string) =>
  settings.selectedAgentId === agentId && (template === agentId || template.startsWith(`${agentId} `));

const withoutWord = (template: string, word: string) =>
  template
    .split(' ')
    .filter((part) => part !== word)
    .join(' ');

// Each step rewrites only what it names, so a flag a preset dropped is never put back, and a
// migrated template passes every step unchanged.
const templateMigrations: ((template: string, settings: AgentSettings) => string)[] = [
  (template, settings) =>
    template.includes(' -q') && (settings.selectedAgentId === 'opencode' || template.startsWith('opencode '))
      ? openCodeTemplate(settings.openCodeModel)
      : template,
  (template) => (template.includes('--ask-for-approval') ? CODEX_TEMPLATE : template),
  (template, settings) =>
    runs(settings, template, 'codex') ? withoutWord(template, '--ignore-user-config') : template,
  (template, settings) =>
    runs(settings, template, 'codex') && codexRequiredParts.some((part) => !template.includes(part))
      ? CODEX_TEMPLATE
      : template,
  // Claude Code reads attached files from "@path" references in the prompt, not from arguments.
  (template) => (template.startsWith('claude ') ? withoutWord(template, '{{files}}') : template),
  (template, settings) =>
    runs(settings, template, 'gemini') && !template.includes('--skip-trust')
      ? template.replace(/^gemini/, 'gemini --skip-trust')
      : template,
];

// The settings change the migrations call for, or null when none applies.
export function migrateTemplate(settings: AgentSettings): SettingsPatch | null {
  const migrated = templateMigrations.reduce(
    (template, migration) => migration(template, settings),
    settings.agentCommandTemplate,
  );
  return migrated === settings.agentCommandTemplate ? null : { agentCommandTemplate: migrated };
}

export function isAgentInstalled(agentId: string, installedBinaries: ReadonlySet<string>): boolean {
  if (agentId === CUSTOM_AGENT_ID) return true;
  const preset = findPreset(agentId);
  return preset !== undefined && installedBinaries.has(preset.binary);
}

// When the selected agent is not installed, the first installed preset takes its place.
export function defaultAgentPatch(settings: AgentSettings, installedBinaries: ReadonlySet<string>): SettingsPatch | null {
  if (isAgentInstalled(settings.selectedAgentId, installedBinaries)) return null;
  const replacement = AGENT_PRESETS.find((preset) => installedBinaries.has(preset.binary));
  if (!replacement) return null;
  return {
    selectedAgentId: replacement.id,
    agentCommandTemplate: presetTemplate(replacement, settings.openCodeModel),
  };
}

// The migrations, then the default-agent check on their result: what start-up and every agent
// scan apply to the active project.
export function agentSettingsPatch(settings: AgentSettings, installedBinaries: ReadonlySet<string>): SettingsPatch | null {
  const migrated = migrateTemplate(settings);
  const afterMigration = { ...settings, ...migrated } as AgentSettings;
  const defaultAgent = defaultAgentPatch(afterMigration, installedBinaries);
  if (!migrated && !defaultAgent) return null;
  return { ...migrated, ...defaultAgent };
}
