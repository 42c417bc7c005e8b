// The built-in agent presets, in the order used for detection, for the default choice and in
// every list, and the custom agent whose template the user writes.

export interface ModelOption {
  value: string;
  label: string;
}

export interface AgentPreset {
  id: string;
  name: string;
  binary: string;
  description: string;
  template: string;
  models?: readonly ModelOption[];
  modelFlag?: string;
  modelLabel?: string;
  // Choices an earlier version of the tool offered, with what they are called now.
  renamedModels?: Readonly<Record<string, string>>;
}

export const CUSTOM_AGENT_ID = 'custom';
export const CUSTOM_AGENT_NAME = 'Custom';
export const CUSTOM_AGENT_DESCRIPTION = 'Write your own command template';

const CLAUDE_MODELS: readonly ModelOption[] = [
  { value: '', label: 'Default' },
  { value: 'sonnet', label: 'Sonnet' },
  { value: 'opus', label: 'Opus' },
  { value: 'haiku', label: 'Haiku' },
];

const GEMINI_MODELS: readonly ModelOption[] = [
  { value: '', label: 'Auto' },
  { value: 'pro', label: 'Pro' },
  { value: 'flash', label: 'Flash' },
  { value: 'flash-lite', label: 'Flash Lite' },
];

// As `amp --help` lists them for --mode.
const AMP_MODES: readonly ModelOption[] = [
  { value: '', label: 'Default' },
  { value: 'low', label: 'Low' },
  { value: 'medium', label: 'Medium' },
  { value: 'high', label: 'High' },
  { value: 'ultra', label: 'Ultra' },
];
const AMP_RENAMED_MODES = { rush: 'low', smart: 'medium', deep: 'high' } as const;

export function openCodeTemplate(model: string): string {
  const trimmed = model.trim();
  const base = 'opencode run "{{prompt}}" --dangerously-skip-permissions --dir "{{workspace}}"';
  return trimmed === '' ? base : `${base} -m "${trimmed}"`;
}

// Attached files reach a tool whose template has no "{{files}}" as "@path" references in the
// prompt, the form Claude Code, Gemini CLI, Copilot CLI, Amp and OpenCode read; Claude Code
// ignores paths given as extra arguments. Codex keeps the user's ~/.codex/config.toml, the only
// place a custom model endpoint can be set. Gemini CLI refuses an untrusted folder, and every
// card's worktree is new.
export const CLAUDE_TEMPLATE = 'claude "{{prompt}}" --permission-mode acceptEdits --allowedTools "Bash,Read,Edit,Write"';
export const CODEX_TEMPLATE = 'codex exec --dangerously-bypass-approvals-and-sandbox -C "{{workspace}}" -';
export const GEMINI_TEMPLATE = 'gemini --approval-mode=yolo --skip-trust -p "{{prompt}}"';

export const AGENT_PRESETS: readonly AgentPreset[] = [
  {
    id: 'claude',
    name: 'Claude Code',
    binary: 'claude',
    description: "Anthropic's coding agent",
    template: CLAUDE_TEMPLATE,
    models: CLAUDE_MODELS,
    modelFlag: 'model',
  },
  {
    id: 'codex',
    name: 'Codex',
    binary: 'codex',
    description: 'OpenAI Codex CLI',
    template: CODEX_TEMPLATE,
  },
  {
    id: 'opencode',
    name: 'OpenCode',
    binary: 'opencode',
    description: 'Open-source AI coding agent',
    template: openCodeTemplate(''),
  },
  {
    id: 'aider',
    name: 'Aider',
    binary: 'aider',
    description: 'Pair-programming in your terminal',
    template: 'aider --message "{{prompt}}" --yes {{files}}',
  },
  {
    id: 'gemini',
    name: 'Gemini CLI',
    binary: 'gemini',
    description: "Google's coding agent",
    template: GEMINI_TEMPLATE,
    models: GEMINI_MODELS,
    modelFlag: 'model',
  },
  {
    id: 'cursor',
    name: 'Cursor CLI',
    binary: 'cursor-agent',
    description: "Cursor's terminal agent",
    template: 'cursor-agent --print --force --workspace "{{workspace}}" "{{prompt}}"',
    modelFlag: 'model',
  },
  {
    id: 'copilot',
    name: 'Copilot CLI',
    binary: 'copilot',
    description: 'GitHub Copilot in the terminal',
    template: 'copilot -p "{{prompt}}" --allow-all-tools --no-ask-user',
    modelFlag: 'model',
  },
  {
    id: 'amp',
    name: 'Amp',
    binary: 'amp',
    description: "Sourcegraph's coding agent",
    template: 'amp --dangerously-allow-all -x "{{prompt}}"',
    models: AMP_MODES,
    renamedModels: AMP_RENAMED_MODES,
    modelFlag: 'mode',
    modelLabel: 'Mode',
  },
];

export const PRESET_BINARIES: readonly string[] = AGENT_PRESETS.map((preset) => preset.binary);

export function findPreset(id: string | undefined): AgentPreset | undefined {
  return AGENT_PRESETS.find((preset) => preset.id === id);
}

export function claudePreset(): AgentPreset {
  return AGENT_PRESETS[0] as AgentPreset;
}

// The template a preset runs when chosen as a project's agent; OpenCode carries the project's model.
export function presetTemplate(preset: AgentPreset, openCodeModel: string): string {
  return preset.id === 'opencode' ? openCodeTemplate(openCodeModel) : preset.template;
}

export function customBinary(template: string): string {
  return template.trim().split(/\s+/)[0] ?? '';
}

// For stored projects that predate the agent choice: which agent their template runs.
export function agentIdFromTemplate(template: string): string {
  const trimmed = template.trim();
  return AGENT_PRESETS.find((preset) => trimmed.startsWith(preset.binary))?.id ?? CUSTOM_AGENT_ID;
}
