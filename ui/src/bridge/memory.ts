// An in-process transport for tests of page logic: commands are answered by the given handlers
// (a handler that throws a string answers with that error), and emit() plays the core's events.
import type { EventSink, Transport } from './transport';

export type MemoryHandler = (args: Record<string, unknown>) => unknown;

export class MemoryTransport implements Transport {
  readonly kind = 'memory' as const;
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private sink: EventSink = () => {};

  constructor(private readonly handlers: Record<string, MemoryHandler> = {}) {}

  async call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  }

  setEventSink(sink: EventSink): void {
    this.sink = sink;
  }

  // Kept as a call, without a handler: tests read what the page asked for.
  standingCall(cmd: string, args: Record<string, unknown>): void {
    this.calls.push({ cmd, args });
  }

  emit(event: string, payload: unknown): void {
    this.sink(event, payload);
  }
}
