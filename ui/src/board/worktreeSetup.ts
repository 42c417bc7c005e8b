// How a project prepares the worktree of a card it starts: the settings as the core's start
// commands take them (its confinement included), the request that keeps worktrees ready ahead of the next starts, and the
// one-entry-per-line text the Settings fields edit.
import { callCore } from '../bridge/commands';
import { baseBranchOf } from './operations';
import { sandboxArgument, type SandboxArgument } from './sandbox';
import type { ProjectSettings } from './types';

export const DEFAULT_COPY_PATTERNS = ['.env', '.env.*', '*.local'];
export const DEFAULT_READY_WORKTREES = 2;
export const MOST_READY_WORKTREES = 8;

export interface WorktreeSetupArgs {
  copyPatterns?: string[];
  sparseFolders?: string[];
  setupCommand?: string;
  readyWorktrees?: number;
  // The setup command runs confined as the agent does.
  sandbox?: SandboxArgument;
}

export function worktreeSetupArgs(settings: ProjectSettings): WorktreeSetupArgs {
  const args: WorktreeSetupArgs = {};
  if (settings.worktreeCopyPatterns !== undefined) args.copyPatterns = settings.worktreeCopyPatterns;
  if (settings.sparseFolders !== undefined && settings.sparseFolders.length > 0) args.sparseFolders = settings.sparseFolders;
  const setup = settings.setupCommand?.trim() ?? '';
  if (setup !== '') args.setupCommand = setup;
  if (settings.usesGit) args.readyWorktrees = readyWorktreeCount(settings);
  const sandbox = sandboxArgument(settings);
  if (sandbox) args.sandbox = sandbox;
  return args;
}

export function readyWorktreeCount(settings: ProjectSettings): number {
  const count = settings.readyWorktrees ?? DEFAULT_READY_WORKTREES;
  return Math.max(0, Math.min(MOST_READY_WORKTREES, Math.floor(count)));
}

// Asks the core to have the project's ready worktrees prepared (or, at 0, removed) in the
// background. A failure only means the next start makes its worktree itself.
export function keepWorktreesReady(settings: ProjectSettings): void {
  if (!settings.usesGit || settings.projectPath.trim() === '') return;
  void callCore('keep_worktrees_ready', {
    projectPath: settings.projectPath,
    baseBranch: baseBranchOf(settings),
    ...worktreeSetupArgs(settings),
  }).catch(() => undefined);
}

// One entry per line; blank lines and surrounding spaces dropped.
export function linesToList(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export function listToLines(list: readonly string[] | undefined): string {
  return (list ?? []).join('\n');
}
