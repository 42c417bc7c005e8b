// Keeps one page's board and the board store in step while other pages (browser tabs, the window)
// show and change the same board through the same core.
//
// The store counts its changes (its revision). This page knows the revision its board stems from;
// each write is based on it and is refused by the core when another page wrote first. The page
// then takes the stored board, re-applies on top of it the changes it has not written yet, and
// writes the result: two writes at the same moment both land, one after the other, and neither
// page's change is lost. When another page writes, this page hears "store-changed" with a newer
// revision and takes the stored board the same way, so it never writes an older board over a
// newer one, and never shows one: a board older than the revision held is never taken.
//
// Writes, like takes, run one at a time in order. A write that has not begun yet takes the newest
// board when it begins: on a large board each write is a full serialisation and transfer, and a
// burst of changes (a card started, five cards finishing) needs only its last state in the store.
// A failure leaves the board in memory as it is and is reported to `outcome`; the next change is
// written in full again.
import { errorMessage } from '../util/errorMessage';
import { BOARD_KEY, BOARD_STORE_FILE, persistedText, type OpenStore } from './persistence';
import type { BoardState } from './types';

// One change of this page's board, as a function of the board, so that it can be applied again
// on top of a board another page wrote.
export type BoardChange = (state: BoardState) => BoardState;

export interface SharedBoard {
  current(): BoardState;
  // Makes the stored value this page's board, with `reapply` run on it (this page's unwritten
  // changes).
  take(stored: unknown, reapply: BoardChange): void;
}

// Called after every write: null when it reached the disk, else the store's message.
export type WriteOutcome = (error: string | null) => void;

export class BoardWriter {
  // Changes shown on this page but not yet in the store, oldest first. Only changes made while a
  // write is on its way wait here: a write that lands removes those it carried.
  private unwritten: BoardChange[] = [];
  private writeWanted = false;
  private newestHeard = 0;
  private running: Promise<void> | null = null;

  constructor(
    private readonly openStore: OpenStore,
    private readonly pageId: string,
    private revision: number,
    private readonly board: SharedBoard,
    private readonly outcome: WriteOutcome = () => undefined,
  ) {}

  // Writes the page's current board (after a change made by `change`, when given).
  write(change?: BoardChange): Promise<void> {
    if (change) this.unwritten.push(change);
    this.writeWanted = true;
    return this.run();
  }

  // Another page wrote the store at `revision`.
  heard(revision: number): Promise<void> {
    this.newestHeard = Math.max(this.newestHeard, revision);
    return this.run();
  }

  // Reads the store again, for when its events may have been missed (a lost connection).
  recheck(): Promise<void> {
    this.newestHeard = Number.MAX_SAFE_INTEGER;
    return this.run();
  }

  private run(): Promise<void> {
    this.running ??= this.drain();
    return this.running;
  }

  private async drain(): Promise<void> {
    try {
      // Lets the changes of the current task gather before the first write.
      await Promise.resolve();
      for (;;) {
        if (this.newestHeard > this.revision) await this.takeStored();
        else if (this.writeWanted) await this.writeCurrent();
        else break;
      }
    } finally {
      this.running = null;
    }
  }

  private async takeStored(): Promise<void> {
    try {
      const store = await this.openStore(BOARD_STORE_FILE, { autoSave: true });
      const stored = await store.getRevised(BOARD_KEY);
      this.newestHeard = 0;
      if (stored.revision === this.revision) return;
      this.revision = stored.revision;
      const waiting = [...this.unwritten];
      this.board.take(stored.value, (state) => waiting.reduce((board, change) => change(board), state));
      if (waiting.length > 0) this.writeWanted = true;
    } catch (error) {
      // Without the stored board no write may be based on it; the next change tries again.
      console.error('Failed to read the board another page saved:', error);
      this.newestHeard = 0;
      this.writeWanted = false;
      this.outcome(errorMessage(error));
    }
  }

  private async writeCurrent(): Promise<void> {
    this.writeWanted = false;
    try {
      const store = await this.openStore(BOARD_STORE_FILE, { autoSave: true });
      const carried = this.unwritten.length;
      const text = persistedText(this.board.current());
      const answer = await store.setOnRevision(BOARD_KEY, text, this.pageId, this.revision);
      if (!answer.written) {
        // Another page wrote first: take its board, then write this page's changes over it.
        this.newestHeard = Math.max(this.newestHeard, answer.revision, this.revision + 1);
        this.writeWanted = true;
        return;
      }
      this.revision = answer.revision;
      this.unwritten.splice(0, carried);
      await store.save();
      this.outcome(null);
    } catch (error) {
      console.error('Failed to save the board:', error);
      this.outcome(errorMessage(error));
    }
  }
}
