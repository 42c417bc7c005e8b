// How a project prepares the worktree of a card it starts: the settings as the core's start
// commands take them, and the one-entry-per-line text the Settings fields edit.
import type { ProjectSettings } from './types';

export const DEFAULT_COPY_PATTERNS = ['.env', '.env.*', '*.local'];

export interface WorktreeSetupArgs {
  copyPatterns?: string[];
  sparseFolders?: string[];
  setupCommand?: string;
}

export function worktreeSetupArgs(settings: ProjectSettings): WorktreeSetupArgs {
  const args: WorktreeSetupArgs = {};
  if (settings.worktreeCopyPatterns !== undefined) args.copyPatterns = settings.worktreeCopyPatterns;
  if (settings.sparseFolders !== undefined && settings.sparseFolders.length > 0) args.sparseFolders = settings.sparseFolders;
  const setup = settings.setupCommand?.trim() ?? '';
  if (setup !== '') args.setupCommand = setup;
  return args;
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
