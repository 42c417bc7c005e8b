// Subscriptions a tile needs beyond the board: the installed tools, a ticking clock and one
// card's live output. Each re-renders only the component that uses it.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { cli } from '../../agents/cli';
import { useCliState } from '../../agents/cliStore';
import { agentLogStore, cardOutput } from '../../board/agentLog';

export function useInstalledBinaries(): ReadonlySet<string> {
  const installed = useCliState(cli.store, (state) => state.installedClis);
  return useMemo(() => new Set(installed.filter((tool) => tool.problem === undefined).map((tool) => tool.binary)), [installed]);
}

export function useNow(intervalMs: number): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

const subscribeToLogs = (listener: () => void) => agentLogStore.subscribe(listener);

// The card's live output, else its stored tail. The store notifies every listener on any append;
// a tile whose own text did not change gets the same string back and React skips it.
export function useCardOutput(cardId: string, storedLog: string): string {
  return useSyncExternalStore(subscribeToLogs, () => cardOutput(agentLogStore, cardId, storedLog));
}
