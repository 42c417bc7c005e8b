import { describe, expect, it } from 'vitest';
import { AgentLogStore, TRUNCATION_MARKER, cardOutput, truncateLog } from './agentLog';

describe('truncateLog', () => {
  it('keeps a text at the cap and cuts one character more behind a marker line', () => {
    const atCap = 'a'.repeat(12000);
    expect(truncateLog(atCap, 12000)).toBe(atCap);
    const over = 'b' + 'a'.repeat(12000);
    expect(truncateLog(over, 12000)).toBe(`${TRUNCATION_MARKER}\n${'a'.repeat(12000)}`);
  });
});

describe('AgentLogStore', () => {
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
