// What a transport does for the bridge: carry one call to the core and back, and hand every
// event the core pushes to one sink. The bridge (index.ts) picks one at start-up.

export type TransportKind = 'window' | 'browser' | 'memory';

export type EventSink = (event: string, payload: unknown) => void;

export interface Transport {
  readonly kind: TransportKind;
  // Resolves with the command's JSON result; rejects with the core's error message, a string,
  // unchanged.
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  setEventSink(sink: EventSink): void;
  // A call whose latest form the core must hold for this page: sent now, and again first thing on
  // every new connection. Its answer is not awaited.
  standingCall(cmd: string, args: Record<string, unknown>): void;
  // Called each time a lost connection to the core is back (events sent meanwhile are lost).
  setReconnectListener?(listener: () => void): void;
}

// The answer envelope both the window and the socket use: {ok: value} or {error: message}.
export type Answer = { ok: unknown } | { error: string };

export function settle(answer: Answer): unknown {
  if ('error' in answer) throw answer.error;
  return answer.ok;
}
