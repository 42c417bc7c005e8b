// An in-memory stand-in for the platform's store files and the webview's local storage, for
// tests of the board's persistence.
import type { KeyValueStore, OpenStore } from './persistence';

export class MemoryStoreFiles {
  // What each file holds after its last save, as the disk would.
  readonly saved = new Map<string, Record<string, unknown>>();
  readonly opened: string[] = [];
  // Each file's count of changes, as the core keeps it.
  readonly revisions = new Map<string, number>();
  // Called after every change with the file, the key and the writer, as "store-changed" is sent.
  changed: (file: string, key: string, writer: string | null, revision: number) => void = () => undefined;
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
    const revision = () => this.revisions.get(file) ?? 0;
    const change = (key: string, value: unknown, writer: string | null) => {
      contents[key] = value;
      this.revisions.set(file, revision() + 1);
      this.changed(file, key, writer, revision());
    };
    const store: KeyValueStore = {
      get: async (key) => contents[key] ?? null,
      set: async (key, value) => change(key, value, null),
      save: async () => {
        this.saved.set(file, { ...contents });
      },
      getRevised: async (key) => ({ value: contents[key] ?? null, revision: revision() }),
      setOnRevision: async (key, value, writer, baseRevision) => {
        if (baseRevision !== revision()) return { written: false, revision: revision() };
        change(key, value, writer);
        return { written: true, revision: revision() };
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
      getRevised: (key) => guarded(file, 'get', () => store.getRevised(key)),
      setOnRevision: (key, value, writer, base) =>
        guarded(file, 'set', () => store.setOnRevision(key, value, writer, base)),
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
