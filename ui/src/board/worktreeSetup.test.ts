import { describe, expect, it } from 'vitest';
import * as ops from './operations';
import { defaultSettings } from './operations';
import type { SandboxArgument } from './sandbox';
import type { ProjectSettings } from './types';
import { wantsReadyWorktrees } from './useReadyWorktrees';
import { linesToList, worktreeSetupArgs } from './worktreeSetup';

describe('worktree setup of a start', () => {
  it('sends only what the project has set, so the core keeps its defaults otherwise', () => {
    const plain = { ...defaultSettings(), confineAgents: false };
    expect(worktreeSetupArgs(plain)).toEqual({});
    expect(
      worktreeSetupArgs({ ...plain, worktreeCopyPatterns: [], sparseFolders: [], setupCommand: '   ' }),
    ).toEqual({ copyPatterns: [] });
    expect(
      worktreeSetupArgs({ ...plain, worktreeCopyPatterns: ['.env'], sparseFolders: ['web'], setupCommand: ' npm ci ' }),
    ).toEqual({ copyPatterns: ['.env'], sparseFolders: ['web'], setupCommand: 'npm ci' });
  });

  // Confinement is on for a project that never chose, new or stored before the setting existed.
  it("sends the project's confinement unless the project turned it off", () => {
    const stored = defaultSettings();
    const cases: [Partial<ProjectSettings>, SandboxArgument | undefined][] = [
      [{}, { network: 'providers', allowHosts: [], hidePaths: [], writablePaths: [] }],
      [
        {
          confineAgents: true,
          sandboxNetwork: 'none',
          sandboxAllowHosts: ['127.0.0.1:11434'],
          sandboxHidePaths: ['/srv/secret'],
          sandboxWritablePaths: ['/var/cache/tool'],
        },
        { network: 'none', allowHosts: ['127.0.0.1:11434'], hidePaths: ['/srv/secret'], writablePaths: ['/var/cache/tool'] },
      ],
      [{ confineAgents: false, sandboxNetwork: 'open' }, undefined],
    ];
    for (const [patch, expected] of cases) {
      expect(worktreeSetupArgs({ ...stored, ...patch }).sandbox).toEqual(expected);
    }
  });

  it('reads one entry per line', () => {
    expect(linesToList(' .env \n\n*.local\n  ')).toEqual(['.env', '*.local']);
  });
});

describe('when the page asks for ready worktrees', () => {
  it('not for a project only looked at; once a card was started; always to remove them at 0', () => {
    let state = ops.initialBoardState('p1', 0);
    state = ops.updateSettings(state, { usesGit: true, projectPath: '/src/app' }, 1);
    state = ops.addCard(state, { title: 'T', description: '', attachedFiles: [] }, 'a', 2);
    expect(wantsReadyWorktrees(state)).toBe(false);
    expect(wantsReadyWorktrees(ops.updateSettings(state, { readyWorktrees: 0 }, 3))).toBe(true);
    expect(wantsReadyWorktrees(ops.updateCard(state, 'a', { agentStartedAt: 5 }, 3))).toBe(true);
    expect(wantsReadyWorktrees(ops.updateCard(state, 'a', { branchName: 'zarn/a' }, 3))).toBe(true);
  });
});
