import { describe, expect, it } from 'vitest';
import { defaultSettings } from './operations';
import { linesToList, worktreeSetupArgs } from './worktreeSetup';

describe('worktree setup of a start', () => {
  it('sends only what the project has set, so the core keeps its defaults otherwise', () => {
    const plain = defaultSettings();
    expect(worktreeSetupArgs(plain)).toEqual({});
    expect(
      worktreeSetupArgs({ ...plain, worktreeCopyPatterns: [], sparseFolders: [], setupCommand: '   ' }),
    ).toEqual({ copyPatterns: [] });
    expect(
      worktreeSetupArgs({ ...plain, worktreeCopyPatterns: ['.env'], sparseFolders: ['web'], setupCommand: ' npm ci ' }),
    ).toEqual({ copyPatterns: ['.env'], sparseFolders: ['web'], setupCommand: 'npm ci' });
  });

  it('reads one entry per line', () => {
    expect(linesToList(' .env \n\n*.local\n  ')).toEqual(['.env', '*.local']);
  });
});
