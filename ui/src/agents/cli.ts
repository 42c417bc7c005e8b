// The window's agent-tool cache and the agent settings it drives: after every scan the active
// project's template is migrated and its default agent checked against what is installed.
import { board, boardStore } from '../board/store';
import { activeProject } from '../board/operations';
import { callCore } from '../bridge/commands';
import { createCliStore, installedBinaries } from './cliStore';
import { agentSettingsPatch } from './migrations';

export const cli = createCliStore((binaries) => callCore('detect_installed_clis', { binaries }));

export function applyAgentSettings(): void {
  const project = activeProject(boardStore.getState());
  if (!project) return;
  const patch = agentSettingsPatch(project.settings, installedBinaries(cli.store.getState()));
  if (patch) board.updateSettings(patch);
}

export async function scanAgents(options: { silent?: boolean } = {}): Promise<void> {
  await cli.refresh(options);
  applyAgentSettings();
}
