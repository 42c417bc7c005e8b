// Which agent tools are installed, as last reported by the core. One per window; the settings
// dialog and the start-up sequence refresh it.
import { createStore, useStore } from 'zustand';
import type { InstalledCli } from '../bridge/commands';
import { PRESET_BINARIES } from './presets';

export interface CliState {
  installedClis: InstalledCli[];
  scanning: boolean;
  error: string;
  hasScanned: boolean;
}

export type DetectClis = (binaries: string[]) => Promise<InstalledCli[]>;

export function createCliStore(detect: DetectClis) {
  const store = createStore<CliState>(() => ({ installedClis: [], scanning: false, error: '', hasScanned: false }));

  // A failed scan keeps the previous list: a tool does not vanish because one lookup failed.
  async function refresh(options: { silent?: boolean } = {}): Promise<void> {
    if (!options.silent) store.setState({ scanning: true });
    try {
      const installedClis = await detect([...PRESET_BINARIES]);
      store.setState({ installedClis, error: '' });
    } catch (error) {
      store.setState({ error: String(error) });
    } finally {
      store.setState({ hasScanned: true, ...(options.silent ? {} : { scanning: false }) });
    }
  }

  return { store, refresh };
}

// A tool counts as installed only when it works; one that was found but fails its version check
// is reported by brokenTool instead.
function workingClis(state: CliState): InstalledCli[] {
  return state.installedClis.filter((cli) => cli.problem === undefined);
}

export function installedBinaries(state: CliState): Set<string> {
  return new Set(workingClis(state).map((cli) => cli.binary));
}

export function detectedPath(state: CliState, binary: string): string | undefined {
  return workingClis(state).find((cli) => cli.binary === binary)?.path;
}

export function brokenTool(state: CliState, binary: string): string | undefined {
  const found = state.installedClis.find((cli) => cli.binary === binary && cli.problem !== undefined);
  return found ? `Found but not working: ${found.problem}` : undefined;
}

export function useCliState<T>(store: ReturnType<typeof createCliStore>['store'], selector: (state: CliState) => T): T {
  return useStore(store, selector);
}
