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

export function installedBinaries(state: CliState): Set<string> {
  return new Set(state.installedClis.map((cli) => cli.binary));
}

export function detectedPath(state: CliState, binary: string): string | undefined {
  return state.installedClis.find((cli) => cli.binary === binary)?.path;
}

export function useCliState<T>(store: ReturnType<typeof createCliStore>['store'], selector: (state: CliState) => T): T {
  return useStore(store, selector);
}
