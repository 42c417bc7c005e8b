// One ticking clock per interval for the whole page. Every tile that shows an elapsed time or a
// status phrase reads the same clock, so a second's tick re-renders them all in one pass
// instead of each running its own timer (and the page drawing a frame for each).
type Listener = () => void;

interface Ticker {
  listeners: Set<Listener>;
  timer: ReturnType<typeof setInterval>;
}

export class SharedClock {
  private readonly tickers = new Map<number, Ticker>();
  // The latest tick of each interval; kept when its timer stops, so that a reading stays the same
  // until something tells its readers of a new one.
  private readonly latest = new Map<number, number>();

  constructor(private readonly clock: () => number = Date.now) {}

  // The time of the interval's latest tick (or of the start of its timer).
  now(intervalMs: number): number {
    const latest = this.latest.get(intervalMs);
    if (latest !== undefined) return latest;
    const now = this.clock();
    this.latest.set(intervalMs, now);
    return now;
  }

  // The interval's timer runs while it has a listener; returns the function that stops listening.
  subscribe(intervalMs: number, listener: Listener): () => void {
    let ticker = this.tickers.get(intervalMs);
    if (!ticker) {
      this.latest.set(intervalMs, this.clock());
      const started: Ticker = {
        listeners: new Set(),
        timer: setInterval(() => {
          this.latest.set(intervalMs, this.clock());
          for (const each of [...started.listeners]) each();
        }, intervalMs),
      };
      ticker = started;
      this.tickers.set(intervalMs, ticker);
    }
    const own = ticker;
    own.listeners.add(listener);
    return () => {
      own.listeners.delete(listener);
      if (own.listeners.size > 0 || this.tickers.get(intervalMs) !== own) return;
      clearInterval(own.timer);
      this.tickers.delete(intervalMs);
    };
  }
}

export const sharedClock = new SharedClock();
