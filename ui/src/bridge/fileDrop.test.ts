import { describe, expect, it } from 'vitest';
import { listenFileDrop, pathsFromUriList, WINDOW_FILE_DROP_EVENT } from './fileDrop';

// The bridge's events, as the desktop window delivers them.
function windowEvents() {
  const handlers = new Map<string, (payload: unknown) => void>();
  return {
    listen: (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    deliver: (event: string, payload: unknown) => handlers.get(event)?.(payload),
    listening: () => handlers.size,
  };
}

describe('paths of dropped files', () => {
  it.each([
    ['file:///home/ann/app/src/a.ts', ['/home/ann/app/src/a.ts']],
    ['file://localhost/home/ann/b.ts', ['/home/ann/b.ts']],
    ['file:///home/ann/%C3%BCber%20notes.md\r\n', ['/home/ann/über notes.md']],
    ['# comment\nfile:///a\n\nfile:///b\n', ['/a', '/b']],
    ['https://example.com/x\nfile://server/share/x\nnot a uri', []],
    ['file:///bad%E0%A4%A', []],
  ])('%j gives %j', (list, paths) => {
    expect(pathsFromUriList(list)).toEqual(paths);
  });
});

// A drag event as the window delivers it, with the types and data of the dragged things.
function dragEvent(type: string, types: string[], uriList = '') {
  const event = new Event(type, { cancelable: true });
  return Object.assign(event, { dataTransfer: { types, dropEffect: 'none', getData: () => uriList } });
}

describe('listening to file drags over the window', () => {
  it('hovers once across nested elements, leaves when the drag goes, and drops with the paths', () => {
    const target = new EventTarget();
    const seen: string[] = [];
    const stop = listenFileDrop(
      {
        hover: () => seen.push('hover'),
        leave: () => seen.push('leave'),
        drop: (paths) => seen.push(`drop ${paths.join(',')}`),
      },
      target as unknown as Window,
      windowEvents().listen,
    );
    const files = ['Files', 'text/uri-list'];
    target.dispatchEvent(dragEvent('dragenter', files));
    target.dispatchEvent(dragEvent('dragenter', files));
    target.dispatchEvent(dragEvent('dragleave', files));
    expect(seen).toEqual(['hover']);
    target.dispatchEvent(dragEvent('dragleave', files));
    expect(seen).toEqual(['hover', 'leave']);

    target.dispatchEvent(dragEvent('dragenter', files));
    const over = dragEvent('dragover', files);
    target.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    const drop = dragEvent('drop', files, 'file:///p/a.ts\nfile:///p/b.ts');
    target.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(seen).toEqual(['hover', 'leave', 'hover', 'leave', 'drop /p/a.ts,/p/b.ts']);

    stop();
    target.dispatchEvent(dragEvent('dragenter', files));
    expect(seen).toHaveLength(5);
  });

  it('ignores drags that carry no files, such as selected text', () => {
    const target = new EventTarget();
    const seen: string[] = [];
    listenFileDrop(
      { hover: () => seen.push('hover'), leave: () => seen.push('leave'), drop: () => seen.push('drop') },
      target as unknown as Window,
      windowEvents().listen,
    );
    const drop = dragEvent('drop', ['text/plain']);
    target.dispatchEvent(dragEvent('dragenter', ['text/plain']));
    target.dispatchEvent(drop);
    expect(seen).toEqual([]);
    expect(drop.defaultPrevented).toBe(false);
  });
});

describe('files dropped onto the desktop window', () => {
  it('drops the paths the window sends, passes on what it left out, and ignores malformed events', () => {
    const target = new EventTarget();
    const events = windowEvents();
    const seen: string[] = [];
    const stop = listenFileDrop(
      {
        hover: () => seen.push('hover'),
        leave: () => seen.push('leave'),
        drop: (paths) => seen.push(`drop ${paths.join(',')}`),
        refused: (messages) => seen.push(`refused ${messages.join('|')}`),
      },
      target as unknown as Window,
      events.listen,
    );
    // The page's own drop event comes without paths in the window; the hover it began ends.
    target.dispatchEvent(dragEvent('dragenter', ['Files']));
    target.dispatchEvent(dragEvent('drop', ['Files']));
    events.deliver(WINDOW_FILE_DROP_EVENT, { paths: ['/p/a.ts', '/p/b c.md'], refused: ['"/p/d" is a folder'] });
    events.deliver(WINDOW_FILE_DROP_EVENT, { paths: [], refused: ['"/p/e" does not exist'] });
    for (const malformed of [null, 'x', { paths: '/p/a.ts', refused: [] }, { paths: [1], refused: [] }, { paths: [] }]) {
      events.deliver(WINDOW_FILE_DROP_EVENT, malformed);
    }
    expect(seen).toEqual([
      'hover',
      'leave',
      'drop ',
      'leave',
      'drop /p/a.ts,/p/b c.md',
      'refused "/p/d" is a folder',
      'leave',
      'refused "/p/e" does not exist',
    ]);
    stop();
    expect(events.listening()).toBe(0);
  });
});
