import { describe, expect, it } from 'vitest';
import { defaultSettings } from './operations';
import type { SandboxArgument } from './sandbox';
import type { ProjectSettings } from './types';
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
