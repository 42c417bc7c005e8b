import { describe, expect, it } from 'vitest';
import { CONNECTION_LOST, UNMATCHED_ANSWER, WebSocketTransport, bridgeUrl, type SocketLike } from './websocket';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  onopen: ((event: never) => void) | null = null;
  onclose: ((event: never) => void) | null = null;
  onmessage: ((event: never) => void) | null = null;

  send(text: string): void {
    this.sent.push(text);
  }
  open(): void {
    this.readyState = 1;
    (this.onopen as (() => void) | null)?.();
  }
  close(): void {
    this.readyState = 3;
    (this.onclose as (() => void) | null)?.();
  }
  receive(message: unknown): void {
    (this.onmessage as ((event: { data: unknown }) => void) | null)?.({ data: JSON.stringify(message) });
  }
}

function setup() {
  const sockets: FakeSocket[] = [];
  const retries: { run: () => void; ms: number }[] = [];
  const transport = new WebSocketTransport(
    'ws://127.0.0.1:1/bridge?token=t',
    () => {
      const socket = new FakeSocket();
      sockets.push(socket);
      return socket;
    },
    (run, ms) => retries.push({ run, ms }),
  );
  return { transport, sockets, retries };
}

describe('WebSocketTransport', () => {
  it('queues calls until the socket opens and matches answers by id, errors unchanged', async () => {
    const { transport, sockets } = setup();
    const first = transport.call('get_default_branch', { projectPath: '/x' });
    const second = transport.call('get_demo_calculator_path', {});
    const socket = sockets[0]!;
    expect(socket.sent).toEqual([]);
    socket.open();
    const sent = socket.sent.map((text) => JSON.parse(text) as { id: number; cmd: string; args: unknown });
    expect(sent.map((message) => message.cmd)).toEqual(['get_default_branch', 'get_demo_calculator_path']);
    expect(sent[0]!.args).toEqual({ projectPath: '/x' });
    socket.receive({ id: sent[1]!.id, ok: '/demo' });
    socket.receive({ id: sent[0]!.id, error: 'Path does not exist: /x' });
    await expect(second).resolves.toBe('/demo');
    await expect(first).rejects.toBe('Path does not exist: /x');
  });

  it('sends the latest standing call first on every connection, and its answer settles no call', async () => {
    const { transport, sockets, retries } = setup();
    transport.standingCall('bridge.show_terminals', { cardIds: ['a'] });
    transport.standingCall('bridge.show_terminals', { cardIds: ['b'] });
    const call = transport.call('get_demo_calculator_path', {});
    sockets[0]!.open();
    const commands = (socket: FakeSocket) =>
      socket.sent.map((text) => JSON.parse(text) as { id: number; cmd: string; args: unknown });
    expect(commands(sockets[0]!).map((message) => [message.cmd, message.args])).toEqual([
      ['bridge.show_terminals', { cardIds: ['b'] }],
      ['get_demo_calculator_path', {}],
    ]);
    sockets[0]!.receive({ id: 0, ok: null });
    sockets[0]!.receive({ id: commands(sockets[0]!)[1]!.id, ok: '/demo' });
    await expect(call).resolves.toBe('/demo');

    transport.standingCall('bridge.show_terminals', { cardIds: [] });
    expect(commands(sockets[0]!).at(-1)!.args).toEqual({ cardIds: [] });
    sockets[0]!.close();
    retries[0]!.run();
    sockets[1]!.open();
    expect(commands(sockets[1]!).map((message) => [message.cmd, message.args])).toEqual([
      ['bridge.show_terminals', { cardIds: [] }],
    ]);
  });

  it('hands events to the sink in arrival order', () => {
    const { transport, sockets } = setup();
    const seen: [string, unknown][] = [];
    transport.setEventSink((event, payload) => seen.push([event, payload]));
    sockets[0]!.open();
    sockets[0]!.receive({ event: 'pty-output', payload: { card_id: 'a', data: 'eA==' } });
    sockets[0]!.receive({ event: 'agent-complete', payload: { card_id: 'a' } });
    expect(seen).toEqual([
      ['pty-output', { card_id: 'a', data: 'eA==' }],
      ['agent-complete', { card_id: 'a' }],
    ]);
  });

  it('takes a frame holding several messages, events and answers, in their order', async () => {
    const { transport, sockets } = setup();
    const seen: [string, unknown][] = [];
    transport.setEventSink((event, payload) => seen.push([event, payload]));
    const answered = transport.call('get_demo_calculator_path', {});
    sockets[0]!.open();
    const message = JSON.parse(sockets[0]!.sent[0]!) as { id: number };
    sockets[0]!.receive([
      { event: 'agent-output', payload: { card_id: 'a', line: 'one' } },
      { id: message.id, ok: '/demo' },
      { event: 'agent-output', payload: { card_id: 'a', line: 'two' } },
    ]);
    expect(seen.map(([, payload]) => (payload as { line: string }).line)).toEqual(['one', 'two']);
    await expect(answered).resolves.toBe('/demo');
  });

  it('fails the calls in flight on an answer that names none of them, with its error', async () => {
    const { transport, sockets } = setup();
    sockets[0]!.open();
    const cases: [unknown, string][] = [
      [{ id: null, error: 'Malformed bridge message: expected {id, cmd, args}' }, 'Malformed bridge message: expected {id, cmd, args}'],
      [{ id: 9999, ok: null }, UNMATCHED_ANSWER],
      [{ id: 'x' }, UNMATCHED_ANSWER],
    ];
    for (const [answer, reason] of cases) {
      const first = transport.call('write_text_file', { path: '/tmp/a', content: '\ud800' });
      const second = transport.call('get_demo_calculator_path', {});
      sockets[0]!.receive(answer);
      await expect(first).rejects.toBe(reason);
      await expect(second).rejects.toBe(reason);
    }
    const later = transport.call('get_demo_calculator_path', {});
    const sent = JSON.parse(sockets[0]!.sent.at(-1)!) as { id: number };
    sockets[0]!.receive({ id: sent.id, ok: '/demo' });
    await expect(later).resolves.toBe('/demo');
  });

  it('fails calls in flight when the connection drops, then reconnects with growing delays', async () => {
    const { transport, sockets, retries } = setup();
    sockets[0]!.open();
    const lost = transport.call('get_demo_calculator_path', {});
    sockets[0]!.close();
    await expect(lost).rejects.toBe(CONNECTION_LOST);
    expect(retries.map((retry) => retry.ms)).toEqual([250]);
    retries[0]!.run();
    sockets[1]!.close();
    expect(retries.map((retry) => retry.ms)).toEqual([250, 500]);
    retries[1]!.run();
    const later = transport.call('get_demo_calculator_path', {});
    sockets[2]!.open();
    const message = JSON.parse(sockets[2]!.sent[0]!) as { id: number };
    sockets[2]!.receive({ id: message.id, ok: null });
    await expect(later).resolves.toBeNull();
  });
});

describe('bridgeUrl', () => {
  it('takes the token from the fragment and keeps it for reloads', () => {
    const items = new Map<string, string>();
    const storage = {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
    } as unknown as Storage;
    const withToken = { hash: '#token=abc123', host: '127.0.0.1:4000', protocol: 'http:' } as Location;
    expect(bridgeUrl(withToken, storage)).toBe('ws://127.0.0.1:4000/bridge?token=abc123');
    const reloaded = { hash: '', host: '127.0.0.1:4000', protocol: 'http:' } as Location;
    expect(bridgeUrl(reloaded, storage)).toBe('ws://127.0.0.1:4000/bridge?token=abc123');
  });
});
