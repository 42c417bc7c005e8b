import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SharedClock } from './clock';

describe('SharedClock', () => {
  beforeEach(() => vi.useFakeTimers({ now: 10_000 }));
  afterEach(() => vi.useRealTimers());

  it('ticks every reader of an interval in one pass from one timer, and stops with the last reader', () => {
    const clock = new SharedClock();
    const order: string[] = [];
    const stops = ['a', 'b', 'c'].map((name) => clock.subscribe(1000, () => order.push(name)));
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(order).toEqual(['a', 'b', 'c']);
    expect(clock.now(1000)).toBe(11_000);

    stops[0]!();
    stops[1]!();
    vi.advanceTimersByTime(1000);
    expect(order).toEqual(['a', 'b', 'c', 'c']);
    stops[2]!();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('reads the same time between ticks, and the time of a new start after a pause', () => {
    const clock = new SharedClock();
    const stop = clock.subscribe(1000, () => undefined);
    vi.advanceTimersByTime(400);
    expect(clock.now(1000)).toBe(10_000);
    stop();
    vi.advanceTimersByTime(60_000);
    expect(clock.now(1000)).toBe(10_000);
    clock.subscribe(1000, () => undefined);
    expect(clock.now(1000)).toBe(70_400);
  });
});
