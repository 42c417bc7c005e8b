// Subscriptions a tile needs beyond the board: the installed tools, a ticking clock and one
// card's live output. Each re-renders only the component that uses it.
import { useCallback, useMemo, useSyncExternalStore } from 'react';
import { cli } from '../../agents/cli';
import { useCliState } from '../../agents/cliStore';
import { agentLogStore, cardOutput } from '../../board/agentLog';
import { agentStatusOf } from '../../engine/engine';
import { TILE_OUTPUT_CHARS } from './boardLogic';
import { sharedClock } from './clock';

export function useInstalledBinaries(): ReadonlySet<string> {
  const installed = useCliState(cli.store, (state) => state.installedClis);
  return useMemo(() => new Set(installed.filter((tool) => tool.problem === undefined).map((tool) => tool.binary)), [installed]);
}

// The page's shared clock at this interval: every user re-renders on the same tick.
export function useNow(intervalMs: number): number {
  const subscribe = useCallback((listener: () => void) => sharedClock.subscribe(intervalMs, listener), [intervalMs]);
  return useSyncExternalStore(subscribe, () => sharedClock.now(intervalMs));
}

function useCardLogSubscription(cardId: string): (listener: () => void) => () => void {
  return useCallback((listener: () => void) => agentLogStore.subscribe(cardId, listener), [cardId]);
}

// The end of the card's live output a tile shows (one character more than it shows, so the tile
// can cut at a line start), else its stored tail; re-renders on a change of this card's log only.
export function useCardOutputTail(cardId: string, storedLog: string): string {
  return useSyncExternalStore(useCardLogSubscription(cardId), () =>
    cardOutput(agentLogStore, cardId, storedLog, TILE_OUTPUT_CHARS + 1),
  );
}

// What the card's agent is doing, in a phrase ("Working…" until it prints). Output that does not
// change the phrase re-renders nothing.
export function useStatusPhrase(cardId: string, now: number): string {
  return useSyncExternalStore(useCardLogSubscription(cardId), () =>
    agentLogStore.isEmpty(cardId) ? 'Working…' : agentStatusOf(agentLogStore, cardId, now),
  );
}
