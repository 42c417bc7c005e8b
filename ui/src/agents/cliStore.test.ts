import { describe, expect, it } from 'vitest';
import { brokenTool, createCliStore, detectedPath, installedBinaries } from './cliStore';
import { PRESET_BINARIES } from './presets';

describe('CliStore', () => {
  it('asks for every preset binary in order and keeps the list when a later scan fails', async () => {
    const asked: string[][] = [];
    let fail = false;
    const cli = createCliStore(async (binaries) => {
      asked.push(binaries);
      if (fail) throw 'scan failed';
      return [{ binary: 'aider', path: '/home/ann/.local/bin/aider' }];
    });
    const scanningDuring: boolean[] = [];
    cli.store.subscribe((state) => scanningDuring.push(state.scanning));
    await cli.refresh();
    expect(asked[0]).toEqual([...PRESET_BINARIES]);
    expect(asked[0]?.[5]).toBe('cursor-agent');
    expect(scanningDuring[0]).toBe(true);
    const state = cli.store.getState();
    expect(state).toMatchObject({ scanning: false, hasScanned: true, error: '' });
    expect([...installedBinaries(state)]).toEqual(['aider']);
    expect(detectedPath(state, 'aider')).toBe('/home/ann/.local/bin/aider');
    expect(detectedPath(state, 'aid')).toBeUndefined();

    fail = true;
    scanningDuring.length = 0;
    await cli.refresh({ silent: true });
    expect(scanningDuring).not.toContain(true);
    expect(cli.store.getState()).toMatchObject({ error: 'scan failed', installedClis: state.installedClis });
  });

  it('counts a tool that fails its version check as found but not working', async () => {
    const cli = createCliStore(async () => [
      { binary: 'claude', path: '/u/bin/claude', problem: 'Error: the platform binary is not installed.' },
      { binary: 'codex', path: '/u/bin/codex' },
    ]);
    await cli.refresh();
    const state = cli.store.getState();
    expect([...installedBinaries(state)]).toEqual(['codex']);
    expect(detectedPath(state, 'claude')).toBeUndefined();
    expect(brokenTool(state, 'claude')).toBe('Found but not working: Error: the platform binary is not installed.');
    expect(brokenTool(state, 'codex')).toBeUndefined();
  });
});
