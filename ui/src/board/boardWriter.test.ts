import { describe, expect, it } from 'vitest';
import { activeCards } from './operations';
import { BOARD_KEY, BOARD_STORE_FILE } from './persistence';
import { createBoard } from './store';
import { MemoryLocalStorage, MemoryStoreFiles } from './testStores';

// Two pages on one core: each write of the store reaches every page as "store-changed", a moment
// later, as the core's events do.
async function twoPages() {
  const files = new MemoryStoreFiles();
  let counter = 0;
  const pages = ['a', 'b'].map((name) => createBoard({ newId: () => `${name}-${++counter}`, now: () => 1000 }));
  files.changed = (name, key, writer, revision) => {
    for (const page of pages) {
      setTimeout(() => page.actions.storeChanged({ name, key, writer, revision }), 0);
    }
  };
  for (const page of pages) await page.actions.load(files.open, new MemoryLocalStorage());
  await settled();
  return { files, a: pages[0]!, b: pages[1]!, pages };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 20));

type Page = ReturnType<typeof createBoard>;
const titles = (page: Page) => activeCards(page.store.getState()).map((card) => card.title).sort();
const storedTitles = (files: MemoryStoreFiles): string[] => {
  const text = files.saved.get(BOARD_STORE_FILE)?.[BOARD_KEY] as string;
  const state = JSON.parse(text).state as { projects: { cards: { title: string }[] }[] };
  return state.projects.flatMap((project) => project.cards.map((card) => card.title)).sort();
};
const newCard = (title: string) => ({ title, description: '', attachedFiles: [] });

describe('one board in two pages', () => {
  it('shows a card created in one page in the other, which writes nothing back over it', async () => {
    const { files, a, b } = await twoPages();
    expect(b.store.getState().projects.map((p) => p.id)).toEqual(a.store.getState().projects.map((p) => p.id));
    const before = files.revisions.get(BOARD_STORE_FILE);
    a.actions.addCard(newCard('Made in a'));
    await settled();
    expect(titles(b)).toEqual(['Made in a']);
    expect(storedTitles(files)).toEqual(['Made in a']);
    expect(files.revisions.get(BOARD_STORE_FILE)).toBe((before ?? 0) + 1);
  });

  it('keeps both changes of two writes made at the same moment, in both pages and the store', async () => {
    const { files, a, b } = await twoPages();
    const first = a.actions.addCard(newCard('Shared'));
    await settled();

    // Both pages change the board before either hears of the other: one write is refused, and
    // its page re-applies its change over the board the other page wrote.
    a.actions.updateCard(first, { description: 'described in a' });
    b.actions.addCard(newCard('Made in b'));
    b.actions.updateCard(first, { title: 'Renamed in b' });
    await settled();

    for (const page of [a, b]) {
      expect(titles(page)).toEqual(['Made in b', 'Renamed in b']);
      expect(page.actions.getCard(first)?.description).toBe('described in a');
    }
    expect(storedTitles(files)).toEqual(['Made in b', 'Renamed in b']);
  });

  it('never takes a board older than the one it shows', async () => {
    const { a, b } = await twoPages();
    a.actions.addCard(newCard('One'));
    await settled();
    a.actions.addCard(newCard('Two'));
    await settled();
    expect(titles(b)).toEqual(['One', 'Two']);
    // A late or repeated announcement of an earlier write changes nothing.
    b.actions.storeChanged({ name: BOARD_STORE_FILE, key: BOARD_KEY, writer: 'a-page', revision: 1 });
    await settled();
    expect(titles(b)).toEqual(['One', 'Two']);
  });

  it('reads the store again after a lost connection, whose announcements it missed', async () => {
    const { files, a, b } = await twoPages();
    files.changed = () => undefined;
    a.actions.addCard(newCard('Written while b was away'));
    await settled();
    expect(titles(b)).toEqual([]);
    await b.actions.recheckStored();
    expect(titles(b)).toEqual(['Written while b was away']);
  });

  it('keeps what this page shows of its own besides the board: the project on screen and the search', async () => {
    const { a, b } = await twoPages();
    const second = b.actions.addProject({ ...b.store.getState().projects[0]!.settings, projectName: 'Second' });
    await settled();
    a.actions.setBoardSearch('typed in a');
    const firstProject = a.store.getState().activeProjectId;
    b.actions.addCard(newCard('In the second project'));
    await settled();
    expect(a.store.getState().projects.map((p) => p.id)).toContain(second);
    expect(a.store.getState().activeProjectId).toBe(firstProject);
    expect(a.store.getState().boardSearch).toBe('typed in a');
  });
});
