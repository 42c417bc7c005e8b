// One card's terminal: an xterm.js emulator in the panel's host element, attached to the card's
// pseudo-terminal session in the core. It replays what the core buffers, writes live
// "pty-output" chunks (one batch per animation frame), forwards keystrokes and sizes while a
// session is alive, and falls back to the card's stored output when there is no session. The
// core sends it live output only while its view is chosen (showTerminal).
// The panel creates one per focused card and disposes it when the card changes or the panel
// unmounts; the core's session outlives it. Everything runs on the page's event loop; a sync
// that an newer one has overtaken, or that finishes after disposal, changes nothing.
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { callCore } from '../../bridge/commands';
import { listen, showTerminal, transportKind } from '../../bridge/index';
import { FrameBatchedWriter } from './frameBatchedWriter';
import {
  CONNECTING_MESSAGE,
  NO_OUTPUT_MESSAGE,
  RESTORE_FAILED_MESSAGE,
  TERMINAL_OPTIONS,
  atLeftMargin,
  cleanStoredOutput,
  decodeBase64,
  keyBelongsToApplication,
  showsLastLine,
  typeableOptions,
  viewMessage,
} from './terminalText';

export const ALIVE_POLL_MS = 400;

export interface CardTerminalState {
  ptyAlive: boolean;
  hasBuffer: boolean;
}

export interface CardTerminalContext {
  cardId: string;
  host: HTMLElement;
  // Read afresh each time: the card and the chosen view change under a live terminal.
  isActive: () => boolean;
  isRunning: () => boolean;
  storedOutput: () => string;
}

const SEARCH_OPTIONS = { caseSensitive: false } as const;

export class CardTerminal {
  private readonly terminal: Terminal;
  private readonly fitAddon = new FitAddon();
  private readonly searchAddon = new SearchAddon();
  private readonly live: FrameBatchedWriter;
  private readonly cleanups: (() => void)[] = [];
  private readonly listeners = new Set<() => void>();
  private state: CardTerminalState = { ptyAlive: false, hasBuffer: false };
  private replayOffset = 0;
  private stickToBottom = true;
  private running: boolean;
  private active: boolean;
  private syncGeneration = 0;
  private fitFrame: number | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private stopShowing: (() => void) | null = null;
  private disposed = false;

  constructor(private readonly context: CardTerminalContext) {
    this.running = context.isRunning();
    this.active = context.isActive();
    this.terminal = new Terminal({ ...TERMINAL_OPTIONS, theme: { ...TERMINAL_OPTIONS.theme } });
    this.terminal.loadAddon(this.fitAddon);
    this.terminal.loadAddon(this.searchAddon);
    this.terminal.open(context.host);
    this.live = new FrameBatchedWriter((bytes) => this.writeLive(bytes));
    // Asked before the buffer is read (attach): every byte after the buffer then arrives.
    if (this.active) this.stopShowing = showTerminal(context.cardId);

    const onScroll = this.terminal.onScroll(() => {
      const buffer = this.terminal.buffer.active;
      this.stickToBottom = showsLastLine(buffer.viewportY, this.terminal.rows, buffer.length);
    });
    const onData = this.terminal.onData((data) => this.sendKeystrokes(data));
    // A key the application answers is left to bubble up to its handlers instead.
    this.terminal.attachCustomKeyEventHandler(
      (event) => !keyBelongsToApplication(event, this.state.ptyAlive, transportKind()),
    );
    const resizes = new ResizeObserver(() => this.scheduleFit());
    resizes.observe(context.host);
    const focusOnPress = () => this.terminal.focus();
    context.host.addEventListener('mousedown', focusOnPress);
    const stopListening = listen('pty-output', (payload) => {
      if (payload.card_id !== context.cardId) return;
      this.setPtyAlive(true);
      // Behind the board nothing is drawn: choosing the view replays the session's buffer.
      if (!this.active) return;
      this.live.push(decodeBase64(payload.data));
    });
    this.cleanups.push(
      () => onScroll.dispose(),
      () => onData.dispose(),
      () => resizes.disconnect(),
      () => context.host.removeEventListener('mousedown', focusOnPress),
      stopListening,
    );
    requestAnimationFrame(() => requestAnimationFrame(() => this.fitToSize()));
  }

  // --- what the panel reads --------------------------------------------------------------------

  getState = (): CardTerminalState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // --- lifecycle -------------------------------------------------------------------------------

  async attach(): Promise<void> {
    this.updatePolling();
    const shown = await this.syncFromSession();
    if (this.disposed) return;
    if (!shown) this.showStoredOutput();
    this.fitToSize();
    if (this.context.isActive()) this.terminal.focus();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopPolling();
    this.stopShowing?.();
    if (this.fitFrame !== null) cancelAnimationFrame(this.fitFrame);
    this.live.discard();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.terminal.dispose();
    this.context.host.replaceChildren();
    this.replayOffset = 0;
    this.listeners.clear();
  }

  // The card started or stopped running.
  async setRunning(running: boolean): Promise<void> {
    if (running === this.running) return;
    this.running = running;
    this.updatePolling();
    if (running) {
      await this.refreshAlive();
      return;
    }
    const shown = await this.syncFromSession();
    if (!shown && !this.disposed) this.showStoredOutput();
  }

  // The terminal view was chosen or left.
  async setActive(active: boolean): Promise<void> {
    if (active === this.active) return;
    this.active = active;
    if (!active) {
      this.stopShowing?.();
      this.stopShowing = null;
      this.live.discard();
      return;
    }
    this.stopShowing = showTerminal(this.context.cardId);
    const shown = await this.syncFromSession();
    if (this.disposed) return;
    if (!shown && !this.state.ptyAlive && !this.context.isRunning()) this.showStoredOutput();
    requestAnimationFrame(() => {
      if (this.disposed) return;
      this.fitToSize();
      this.terminal.focus();
    });
  }

  focus(): void {
    if (!this.disposed) this.terminal.focus();
  }

  // --- the session -----------------------------------------------------------------------------

  async refreshAlive(): Promise<boolean> {
    const alive = await callCore('is_card_pty_alive', { cardId: this.context.cardId }).catch(() => false);
    if (!this.disposed) this.setPtyAlive(alive);
    return alive;
  }

  // Answers whether the terminal now shows something of the session: its buffered output, or a
  // line saying that the session's output is on its way.
  async syncFromSession(): Promise<boolean> {
    const generation = ++this.syncGeneration;
    const overtaken = () => this.disposed || generation !== this.syncGeneration;
    await this.refreshAlive();
    if (overtaken()) return true;
    let fetchFailed = false;
    let buffered: string | null = null;
    try {
      buffered = await callCore('get_card_pty_buffer', { cardId: this.context.cardId });
    } catch {
      fetchFailed = true;
    }
    if (overtaken()) return true;
    if (buffered) {
      this.writeBuffered(decodeBase64(buffered), true);
      return true;
    }
    this.setHasBuffer(false);
    this.replayOffset = 0;
    if (!this.state.ptyAlive && !this.context.isRunning()) return false;
    this.reset();
    this.terminal.write(viewMessage(fetchFailed ? RESTORE_FAILED_MESSAGE : CONNECTING_MESSAGE));
    return true;
  }

  showStoredOutput(): void {
    this.reset();
    const cleaned = cleanStoredOutput(this.context.storedOutput());
    if (cleaned.trim() === '') {
      this.setHasBuffer(false);
      this.terminal.write(viewMessage(NO_OUTPUT_MESSAGE));
      return;
    }
    this.terminal.write(atLeftMargin(cleaned), () => {
      if (this.disposed) return;
      this.setHasBuffer(true);
      this.terminal.scrollToBottom();
    });
  }

  // --- search ----------------------------------------------------------------------------------

  findNext(text: string, incremental = false): boolean {
    if (text.trim() === '') return false;
    return this.searchAddon.findNext(text, { ...SEARCH_OPTIONS, incremental });
  }

  findPrevious(text: string): boolean {
    if (text.trim() === '') return false;
    return this.searchAddon.findPrevious(text, SEARCH_OPTIONS);
  }

  // --- internals -------------------------------------------------------------------------------

  private reset(): void {
    this.live.discard();
    this.terminal.reset();
    this.replayOffset = 0;
  }

  private writeBuffered(bytes: Uint8Array, reset: boolean): void {
    if (reset) this.reset();
    if (bytes.length === 0) return;
    const fresh = bytes.length > this.replayOffset ? bytes.subarray(this.replayOffset) : bytes;
    this.terminal.write(fresh, () => {
      if (this.disposed) return;
      this.replayOffset = bytes.length;
      this.setHasBuffer(true);
      this.repaint();
      if (this.stickToBottom) this.terminal.scrollToBottom();
    });
  }

  private writeLive(bytes: Uint8Array): void {
    this.terminal.write(bytes, () => {
      if (this.disposed) return;
      this.setHasBuffer(true);
      this.repaint();
      if (this.stickToBottom) this.terminal.scrollToBottom();
    });
  }

  private sendKeystrokes(data: string): void {
    if (!this.state.ptyAlive) return;
    // A refused write means the session has ended since it was last seen alive.
    callCore('write_card_pty', { cardId: this.context.cardId, data }).catch(() => this.refreshAlive());
  }

  private scheduleFit(): void {
    if (this.fitFrame !== null || this.disposed) return;
    this.fitFrame = requestAnimationFrame(() => {
      this.fitFrame = null;
      this.fitToSize();
    });
  }

  fitToSize(): void {
    if (this.disposed) return;
    // A host without a size (not laid out yet) has nothing to fit to.
    if (this.fitAddon.proposeDimensions() === undefined) return;
    this.fitAddon.fit();
    const { cols, rows } = this.terminal;
    if (cols >= 1 && rows >= 1 && this.state.ptyAlive) {
      callCore('resize_card_pty', { cardId: this.context.cardId, cols, rows }).catch(() => undefined);
    }
    this.repaint();
  }

  private repaint(): void {
    this.terminal.refresh(0, this.terminal.rows - 1);
  }

  private setPtyAlive(alive: boolean): void {
    if (alive === this.state.ptyAlive) return;
    this.update({ ptyAlive: alive });
    this.terminal.options = typeableOptions(alive);
    this.updatePolling();
    if (!alive) return;
    // A new session starts at the core's default size: give it the panel's.
    this.scheduleFit();
    if (this.context.isActive()) {
      requestAnimationFrame(() => {
        if (!this.disposed && this.context.isActive()) this.terminal.focus();
      });
    }
  }

  private setHasBuffer(hasBuffer: boolean): void {
    if (hasBuffer !== this.state.hasBuffer) this.update({ hasBuffer });
  }

  private update(change: Partial<CardTerminalState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  // While the card runs without a known session, ask for one every ALIVE_POLL_MS.
  private updatePolling(): void {
    const wanted = this.running && !this.state.ptyAlive && !this.disposed;
    if (wanted && this.pollTimer === null) {
      this.pollTimer = setInterval(() => void this.refreshAlive(), ALIVE_POLL_MS);
    } else if (!wanted) {
      this.stopPolling();
    }
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }
}
