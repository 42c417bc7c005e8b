// Browser mode: one WebSocket to `zarn serve` at /bridge?token=TOKEN. Calls are {id, cmd, args},
// answers {id, ok} or {id, error}; events arrive as {event, payload}. A frame holds one message or,
// at most once per display frame, a JSON array of all that waited, in order. When the connection drops,
// calls in flight fail with "Connection to Zarn lost" and the socket reconnects with backoff;
// calls made while disconnected wait for the next connection. An answer that names no call in
// flight (the core could not read which call a message was) fails every call in flight with its
// error: none of them may wait for an answer that will never come.
import { settle, type Answer, type EventSink, type Transport } from './transport';

export const CONNECTION_LOST = 'Connection to Zarn lost';
export const UNMATCHED_ANSWER = 'Zarn answered a call it could not tell apart';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export interface SocketLike {
  readonly readyState: number;
  // `never` parameters so that the DOM's WebSocket, whose handlers take its own event types, fits.
  onopen: ((event: never) => void) | null;
  onclose: ((event: never) => void) | null;
  onmessage: ((event: never) => void) | null;
  send(text: string): void;
}

const OPEN = 1;
const STANDING_CALL_ID = 0;
const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 5000;

export class WebSocketTransport implements Transport {
  readonly kind = 'browser' as const;
  private socket: SocketLike | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private outbox: string[] = [];
  private readonly standing = new Map<string, string>();
  private sink: EventSink = () => {};
  private retryMs = FIRST_RETRY_MS;
  private connectedBefore = false;
  private reconnected: () => void = () => {};

  constructor(
    private readonly url: string,
    private readonly openSocket: (url: string) => SocketLike = (address) => new WebSocket(address),
    private readonly schedule: (run: () => void, ms: number) => void = (run, ms) => {
      setTimeout(run, ms);
    },
  ) {
    this.connect();
  }

  call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    const text = JSON.stringify({ id, cmd, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      if (this.socket?.readyState === OPEN) this.socket.send(text);
      else this.outbox.push(text);
    });
  }

  setEventSink(sink: EventSink): void {
    this.sink = sink;
  }

  // Sent with an id no call uses, so the answer settles nothing.
  standingCall(cmd: string, args: Record<string, unknown>): void {
    const text = JSON.stringify({ id: STANDING_CALL_ID, cmd, args });
    this.standing.set(cmd, text);
    if (this.socket?.readyState === OPEN) this.socket.send(text);
  }

  setReconnectListener(listener: () => void): void {
    this.reconnected = listener;
  }

  private connect(): void {
    const socket = this.openSocket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      this.retryMs = FIRST_RETRY_MS;
      const waiting = this.outbox;
      this.outbox = [];
      for (const text of this.standing.values()) socket.send(text);
      for (const text of waiting) socket.send(text);
      if (this.connectedBefore) this.reconnected();
      this.connectedBefore = true;
    };
    socket.onmessage = (message: { data: unknown }) => this.receive(String(message.data));
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.failCallsInFlight(CONNECTION_LOST);
      this.schedule(() => this.connect(), this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, LAST_RETRY_MS);
    };
  }

  private failCallsInFlight(reason: string): void {
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(reason);
  }

  private receive(text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      console.error('Zarn bridge: unreadable message from the core');
      return;
    }
    if (Array.isArray(message)) {
      for (const part of message) this.handle(part);
      return;
    }
    this.handle(message);
  }

  private handle(message: unknown): void {
    if (typeof message !== 'object' || message === null) return;
    if ('event' in message && typeof message.event === 'string') {
      this.sink(message.event, 'payload' in message ? message.payload : null);
      return;
    }
    if (!('id' in message)) return;
    if (message.id === STANDING_CALL_ID) {
      if ('error' in message) console.error('Zarn bridge: a standing call failed:', message.error);
      return;
    }
    const call = typeof message.id === 'number' ? this.pending.get(message.id) : undefined;
    if (!call) {
      this.failCallsInFlight('error' in message && typeof message.error === 'string' ? message.error : UNMATCHED_ANSWER);
      return;
    }
    this.pending.delete(message.id as number);
    try {
      call.resolve(settle(message as unknown as Answer));
    } catch (error) {
      call.reject(error);
    }
  }
}

// The bridge address for the page's own location: the token comes from "#token=…" (kept for
// reloads in session storage, since the fragment may be dropped by a navigation).
export function bridgeUrl(location: Location, storage: Storage | undefined): string {
  const fromFragment = new URLSearchParams(location.hash.replace(/^#/, '')).get('token');
  if (fromFragment) storage?.setItem('zarn-token', fromFragment);
  const token = fromFragment ?? storage?.getItem('zarn-token') ?? '';
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/bridge?token=${encodeURIComponent(token)}`;
}
