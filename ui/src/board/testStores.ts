// An in-memory stand-in for the platform's store files and the webview's local storage, for
// tests of the board's persistence.
import type { KeyValueStore, OpenStore } from './persistence';

export class MemoryStoreFiles {
  // What each file holds after its last save, as the disk would.
  readonly saved = new Map<string, Record<string, unknown>>();
  readonly opened: string[] = [];
  private readonly live = new Map<string, Record<string, unknown>>();

  constructor(initial: Record<string, Record<string, unknown>> = {}) {
    for (const [file, contents] of Object.entries(initial)) {
      this.saved.set(file, { ...contents });
      this.live.set(file, { ...contents });
    }
  }

  readonly open: OpenStore = async (file) => {
    this.opened.push(file);
    const contents = this.live.get(file) ?? {};
    this.live.set(file, contents);
    const store: KeyValueStore = {
      get: async (key) => contents[key] ?? null,
      set: async (key, value) => {
        contents[key] = value;
      },
      save: async () => {
        this.saved.set(file, { ...contents });
      },
    };
    return store;
  };
}

export type StoreStep = 'open' | 'get' | 'set' | 'save';

// The store files of `files`, whose `step` on `file` rejects with `message` for as long as
// `failing()` says so; every call that reached a store is counted in `calls` as "step file".
export function troubledStore(
  files: MemoryStoreFiles,
  trouble: { file: string; step: StoreStep; message: string; failing?: () => boolean },
) {
  const calls: string[] = [];
  const fails = (file: string, step: StoreStep) =>
    file === trouble.file && step === trouble.step && (trouble.failing?.() ?? true);
  const guarded = async <T>(file: string, step: StoreStep, run: () => Promise<T>): Promise<T> => {
    calls.push(`${step} ${file}`);
    if (fails(file, step)) throw trouble.message;
    return run();
  };
  const open: OpenStore = async (file, options) => {
    const store = await guarded(file, 'open', () => files.open(file, options));
    return {
      get: (key) => guarded(file, 'get', () => store.get(key)),
      set: (key, value) => guarded(file, 'set', () => store.set(key, value)),
      save: () => guarded(file, 'save', () => store.save()),
    };
  };
  return { open, calls };
}

export class MemoryLocalStorage {
  constructor(readonly items: Record<string, string> = {}) {}
  getItem(key: string): string | null {
    return this.items[key] ?? null;
  }
  setItem(key: string, value: string): void {
    this.items[key] = value;
  }
  removeItem(key: string): void {
    delete this.items[key];
  }
}
