// The desktop window: calls go through WebKit's script message handler "zarn", which replies
// with the JSON text of an answer envelope. Events are pushed by the core at most once per
// display frame, all that waited together, with window.__zarnEvents.deliverAll([{event, payload},
// …]), installed before the page's own scripts run; it keeps what arrives before the bridge
// listens.
import { settle, type Answer, type EventSink, type Transport } from './transport';

interface EventMailbox {
  deliver(event: string, payload: unknown): void;
  deliverAll(messages: { event: string; payload: unknown }[]): void;
  attach(sink: EventSink): void;
}

interface WebKitMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { zarn?: WebKitMessageHandler } };
    __zarnEvents?: EventMailbox;
  }
}

export function webkitHandler(): WebKitMessageHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.zarn;
}

export class WebKitTransport implements Transport {
  readonly kind = 'window' as const;

  constructor(private readonly handler: WebKitMessageHandler) {}

  async call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const reply = await this.handler.postMessage(JSON.stringify({ cmd, args }));
    return settle(JSON.parse(String(reply)) as Answer);
  }

  setEventSink(sink: EventSink): void {
    window.__zarnEvents?.attach(sink);
  }

  standingCall(cmd: string, args: Record<string, unknown>): void {
    this.call(cmd, args).catch((error: unknown) => console.error(`Zarn bridge: ${cmd} failed`, error));
  }
}
