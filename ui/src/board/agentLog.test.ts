import { describe, expect, it, vi } from 'vitest';
import { AgentLogStore, IN_MEMORY_LOG_CAP, TRUNCATION_MARKER, cardOutput, truncateLog } from './agentLog';

describe('truncateLog', () => {
  it('keeps a text at the cap and cuts one character more behind a marker line', () => {
    const atCap = 'a'.repeat(12000);
    expect(truncateLog(atCap, 12000)).toBe(atCap);
    const over = 'b' + 'a'.repeat(12000);
    expect(truncateLog(over, 12000)).toBe(`${TRUNCATION_MARKER}\n${'a'.repeat(12000)}`);
  });
});

describe('AgentLogStore', () => {
  it("wakes only the printing card's listeners, once per append however many lines it holds", () => {
    const store = new AgentLogStore();
    const printing = [vi.fn(), vi.fn()];
    const quiet = vi.fn();
    for (const listener of printing) store.subscribe('printing', listener);
    store.subscribe('quiet', quiet);
    const frame = Array.from({ length: 10_000 }, (_, line) => `line ${line}: the quick brown fox\n`).join('');
    store.append('printing', frame);
    for (const listener of printing) expect(listener).toHaveBeenCalledTimes(1);
    expect(quiet).not.toHaveBeenCalled();
    expect(store.get('printing').endsWith('line 9999: the quick brown fox\n')).toBe(true);
    expect(store.get('printing').length).toBe(IN_MEMORY_LOG_CAP + TRUNCATION_MARKER.length + 1);

    store.clear('printing');
    for (const listener of printing) expect(listener).toHaveBeenCalledTimes(2);
    expect(quiet).not.toHaveBeenCalled();
  });

  it('stops calling a listener once it unsubscribes, and keeps the others of the card', () => {
    const store = new AgentLogStore();
    const leaving = vi.fn();
    const staying = vi.fn();
    const stop = store.subscribe('card', leaving);
    store.subscribe('card', staying);
    stop();
    store.append('card', 'text\n');
    expect(leaving).not.toHaveBeenCalled();
    expect(staying).toHaveBeenCalledTimes(1);
  });

  it('cuts the combined text when an append passes the in-memory cap', () => {
    let now = 1000;
    const store = new AgentLogStore(() => now);
    const start = 'x'.repeat(48000 - 10 - 5) + 'HEAD_';
    store.append('card', start);
    now = 1500;
    store.append('card', '0123456789abcdefghij');
    const combined = start + '0123456789abcdefghij';
    expect(store.get('card')).toBe(`${TRUNCATION_MARKER}\n${combined.slice(-48000)}`);
    expect(store.getIdleMs('card', 2000)).toBe(500);
    expect(store.getIdleMs('card', 1000)).toBe(0);
  });

  it('reads as the whole stream capped, its tail as that text\'s end, through every cut', () => {
    const store = new AgentLogStore();
    let stream = '';
    const sizes = [0, 5, 1999, 2, 30000, 17000, 1, 20000, 40000, 3, 100000, 7, 24001, 0, 60000, 11];
    sizes.forEach((size, index) => {
      const text = Array.from({ length: size }, (_, at) => String.fromCharCode(97 + ((index + at) % 26))).join('');
      store.append('card', text);
      stream += text;
      const whole = truncateLog(stream, IN_MEMORY_LOG_CAP);
      expect(store.get('card'), `after ${index}`).toBe(whole);
      for (const chars of [1, 2001, IN_MEMORY_LOG_CAP, IN_MEMORY_LOG_CAP + 5]) {
        expect(store.tail('card', chars), `after ${index}, ${chars}`).toBe(whole.slice(-chars));
      }
      expect(store.isEmpty('card')).toBe(stream === '');
    });
  });

  it('keeps at most one marker however many times the log overflows', () => {
    const store = new AgentLogStore();
    for (let round = 0; round < 5; round += 1) store.append('card', 'y'.repeat(30000));
    const text = store.get('card');
    expect(text.split(TRUNCATION_MARKER).length).toBe(2);
    expect(text.startsWith(TRUNCATION_MARKER)).toBe(true);
  });

  it('hands out a persistable tail and falls back to the stored log when it has none', () => {
    const store = new AgentLogStore();
    store.append('card', 'z'.repeat(13000));
    expect(store.getPersistableTail('card')).toBe(`${TRUNCATION_MARKER}\n${'z'.repeat(12000)}`);
    expect(cardOutput(store, 'card', 'stored')).toBe(store.get('card'));
    store.clear('card');
    expect(store.get('card')).toBe('');
    expect(store.getIdleMs('card', 5)).toBeUndefined();
    expect(cardOutput(store, 'card', 'stored')).toBe('stored');
  });
});
