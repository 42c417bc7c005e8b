// A project's confinement of the agents it starts, as the core's start commands take it: the
// `sandbox` argument, sent on every start while the project confines its agents (the default, for
// new and older projects alike) and left out otherwise, so the core starts them as they are.
import type { SandboxArgument } from '../bridge/commands';
import type { ProjectSettings, SandboxNetwork } from './types';

export type { SandboxArgument };

export const SANDBOX_NETWORK_CHOICES: readonly { value: SandboxNetwork; label: string; hint: string }[] = [
  {
    value: 'providers',
    label: 'Model providers only',
    hint: "The agent's own model API, plus the hosts listed below.",
  },
  { value: 'open', label: 'Open', hint: 'The network as this machine has it.' },
  { value: 'none', label: 'None', hint: 'No network at all (the agent cannot reach its model either).' },
];

export function confinesAgents(settings: ProjectSettings): boolean {
  return settings.confineAgents !== false;
}

export function sandboxArgument(settings: ProjectSettings): SandboxArgument | undefined {
  if (!confinesAgents(settings)) return undefined;
  return {
    network: settings.sandboxNetwork ?? 'providers',
    allowHosts: settings.sandboxAllowHosts ?? [],
    hidePaths: settings.sandboxHidePaths ?? [],
    writablePaths: settings.sandboxWritablePaths ?? [],
  };
}
