import { afterEach, describe, expect, it, vi } from 'vitest';
import { Store, emit, invoke, listen, useTransport } from './index';
import { MemoryTransport } from './memory';

describe('bridge', () => {
  afterEach(() => vi.useRealTimers());

  it('delivers events only to the listeners of that name until they stop', async () => {
    const transport = new MemoryTransport({ 'event.emit': () => null });
    useTransport(transport);
    const outputs: unknown[] = [];
    const stop = listen('agent-output', (payload) => outputs.push(payload));
    transport.emit('agent-output', { card_id: 'c1', line: 'one' });
    transport.emit('agent-complete', { card_id: 'c1' });
    stop();
    transport.emit('agent-output', { card_id: 'c1', line: 'two' });
    expect(outputs).toEqual([{ card_id: 'c1', line: 'one' }]);
    await emit('zarn-diagnostic', { n: 1 });
    expect(transport.calls).toEqual([{ cmd: 'event.emit', args: { event: 'zarn-diagnostic', payload: { n: 1 } } }]);
  });

  it('rejects with the core message unchanged', async () => {
    useTransport(
      new MemoryTransport({
        get_default_branch: () => {
          throw 'Path does not exist: /nope';
        },
      }),
    );
    await expect(invoke('get_default_branch', { projectPath: '/nope' })).rejects.toBe('Path does not exist: /nope');
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });

  it('coalesces a burst of store writes into one save', async () => {
    vi.useFakeTimers();
    const transport = new MemoryTransport({
      'store.load': () => ({}),
      'store.set': () => null,
      'store.save': () => null,
    });
    useTransport(transport);
    const store = await Store.load('burst.json');
    expect(await Store.load('burst.json')).toBe(store);
    for (let i = 0; i < 5; i += 1) await store.set('zarn-board', `{"n":${i}}`);
    await vi.advanceTimersByTimeAsync(150);
    const commands = transport.calls.map((call) => call.cmd);
    expect(commands.filter((cmd) => cmd === 'store.load')).toHaveLength(1);
    expect(commands.filter((cmd) => cmd === 'store.set')).toHaveLength(5);
    expect(commands.filter((cmd) => cmd === 'store.save')).toHaveLength(1);
  });
});
