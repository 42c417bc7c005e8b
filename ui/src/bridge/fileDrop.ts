// Files dragged onto the window from the desktop: hover while they are over any part of the
// window, drop with their paths, leave when they go away or land. While someone listens, a drop
// never navigates the page to the file. Paths come from the drag's "text/uri-list" (the form in
// which file managers offer files); files offered without one (a browser hides where they live)
// drop with no paths. The desktop window's web view hides them too: there the window itself takes
// the drop and sends the checked paths, with what it left out and why, as an event.
import type { PageEvents } from './commands';
import { listen } from './index';

export const WINDOW_FILE_DROP_EVENT = 'window-file-drop' satisfies keyof PageEvents;

export interface FileDropHandlers {
  hover(): void;
  drop(paths: string[]): void;
  leave(): void;
  // Messages for dropped things that were not attached.
  refused?(messages: string[]): void;
}

const isTextList = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every((entry) => typeof entry === 'string');

// The window's event, checked: anything not of its shape is ignored.
export function windowDropOf(payload: unknown): { paths: string[]; refused: string[] } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { paths, refused } = payload as Record<string, unknown>;
  if (!isTextList(paths) || !isTextList(refused)) return null;
  return { paths, refused };
}

// Local file addresses of a uri-list, decoded; comments, other schemes and other hosts skipped.
export function pathsFromUriList(text: string): string[] {
  const paths: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    const entry = line.trim();
    if (entry === '' || entry.startsWith('#')) continue;
    let address: URL;
    try {
      address = new URL(entry);
    } catch {
      continue;
    }
    if (address.protocol !== 'file:' || (address.host !== '' && address.host !== 'localhost')) continue;
    try {
      paths.push(decodeURIComponent(address.pathname));
    } catch {
      // A malformed escape names no file we could find.
    }
  }
  return paths;
}

function carriesFiles(event: DragEvent): boolean {
  const types = event.dataTransfer?.types ?? [];
  return types.includes('Files') || types.includes('text/uri-list');
}

// Returns the function that stops listening. `listenWindow` is the bridge's event listener.
export function listenFileDrop(
  handlers: FileDropHandlers,
  target: Window = window,
  listenWindow: (event: typeof WINDOW_FILE_DROP_EVENT, handler: (payload: unknown) => void) => () => void = listen,
): () => void {
  // Enter and leave fire for every element crossed; the drag is over the window while entries
  // outnumber exits.
  let depth = 0;
  const onEnter = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth += 1;
    if (depth === 1) handlers.hover();
  };
  const onOver = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  };
  const onLeave = (event: DragEvent) => {
    if (!carriesFiles(event) || depth === 0) return;
    depth -= 1;
    if (depth === 0) handlers.leave();
  };
  const onDrop = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth = 0;
    handlers.leave();
    handlers.drop(pathsFromUriList(event.dataTransfer?.getData('text/uri-list') ?? ''));
  };
  target.addEventListener('dragenter', onEnter);
  target.addEventListener('dragover', onOver);
  target.addEventListener('dragleave', onLeave);
  target.addEventListener('drop', onDrop);
  const stopWindowDrops = listenWindow(WINDOW_FILE_DROP_EVENT, (payload) => {
    const dropped = windowDropOf(payload);
    if (!dropped) return;
    depth = 0;
    handlers.leave();
    if (dropped.paths.length > 0) handlers.drop(dropped.paths);
    if (dropped.refused.length > 0) handlers.refused?.(dropped.refused);
  });
  return () => {
    stopWindowDrops();
    target.removeEventListener('dragenter', onEnter);
    target.removeEventListener('dragover', onOver);
    target.removeEventListener('dragleave', onLeave);
    target.removeEventListener('drop', onDrop);
  };
}
