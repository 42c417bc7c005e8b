// The board's engine: starts cards' agents through the core, queues cards when every parallel
// slot is busy, streams output into the AgentLogStore, watches for agents waiting for input and
// reacts to the end of each run. One engine per window, created at start-up; views call its
// operations, and `attach` registers the event listeners for the lifetime of the workspace.
// Everything runs on the page's single event loop; each step reads the card afresh from the board.
//
// This file wires the parts together; each lives in its own module (start, queue, output,
// waiting, completion, catchUp, diffStats, shell, userMoves), and every change of a card's place
// in its lifecycle goes through the named transitions of transitions.ts.
import type { AgentLogStore } from '../board/agentLog';
import { setWaitingForInput } from '../board/attention';
import type { BoardState } from '../board/types';
import { listen, onReconnect } from '../bridge/index';
import type { BannerStore } from './banner';
import { findCardProject, type BoardHandle } from './boardAccess';
import { createCatchUp, runsInCore } from './catchUp';
import { createCompletion } from './completion';
import { createDiffStatsRefresh } from './diffStats';
import { createOutputBatcher } from './output';
import { createDequeue, createSlots } from './queue';
import { createShellOpener } from './shell';
import { createStarter, type CliHandle } from './start';
import { createTransitions } from './transitions';
import { createUserMoves } from './userMoves';
import { createWaitingWatch } from './waiting';

export { OUTPUT_BATCH_MS } from './output';
export { queuedNotice, queueOrder, queuePosition } from './queue';
export { preflight, type CliHandle, type StartResult } from './start';
export { runMatches } from './catchUp';
export { agentStatusOf } from './waiting';

export interface Notifier {
  notify(title: string, body: string, cardId: string): void | Promise<void>;
}

export interface EngineDeps {
  board: BoardHandle;
  logs: AgentLogStore;
  cli: CliHandle;
  banner: BannerStore;
  notifier: Notifier;
  now?: () => number;
  setWaiting?: (cardId: string, waiting: boolean) => void;
}

export function createEngine(deps: EngineDeps) {
  const { board, logs, cli, banner, notifier } = deps;
  const now = deps.now ?? Date.now;
  const state = (): BoardState => board.store.getState();
  const transitions = createTransitions(board, logs, now);
  // Which project a run belongs to, so its end is handled even when the card has gone.
  const runProject = new Map<string, string>();
  const slots = createSlots();

  // A notification about a card, unless its project turned them off.
  function notify(cardId: string, body: string): void {
    if (findCardProject(state(), cardId)?.settings.notifyOnAgentComplete === false) return;
    void (async () => {
      try {
        await notifier.notify('Zarn', body, cardId);
      } catch (error) {
        console.error('Zarn: notification failed', error);
      }
    })();
  }

  const waiting = createWaitingWatch({
    state,
    logs,
    now,
    setWaiting: deps.setWaiting ?? setWaitingForInput,
    notifyWaiting: (cardId, title) => notify(cardId, `"${title}" is waiting for your input`),
  });
  const output = createOutputBatcher((cardId, text) => {
    transitions.output(cardId, text);
    waiting.check(cardId);
  });
  const starter = createStarter({ board, cli, banner, transitions, slots, runProject, flushOutput: output.flush, now });
  const dequeue = createDequeue({ state, slots, banner, startCard: starter.startCard });
  const refreshDiffStats = createDiffStatsRefresh(board, transitions, now);
  const completion = createCompletion({
    board,
    logs,
    banner,
    transitions,
    runProject,
    flushOutput: output.flush,
    waitingEnded: waiting.runEnded,
    dequeue,
    refreshDiffStats,
    notify,
  });
  const catchUp = createCatchUp({
    state,
    logs,
    transitions,
    starting: slots.starting,
    runProject,
    flushOutput: output.flush,
    applyCompletion: completion.applyCompletion,
  });
  const moves = createUserMoves(board, transitions, refreshDiffStats);

  // Registers the core's event listeners, replacing an earlier registration so that each event
  // is handled once; the returned function removes them after handing any pending output to the
  // log store.
  let detachCurrent: (() => void) | null = null;
  function attach(): () => void {
    detachCurrent?.();
    const stopOutput = listen('agent-output', output.receive);
    const stopComplete = listen('agent-complete', (payload) => {
      completion
        .handleComplete(payload)
        .catch((error: unknown) => console.error('Zarn: handling a finished run failed', error));
    });
    // Whatever ended while the connection was down is only in the core's records now.
    const stopReconnect = onReconnect(() => {
      catchUp()
        .then(() => dequeue())
        .catch((error: unknown) => console.error('Zarn: catching up with runs failed', error));
    });
    const detach = () => {
      if (detachCurrent !== detach) return;
      detachCurrent = null;
      stopOutput();
      stopComplete();
      stopReconnect();
      output.flush();
      waiting.stopTimers();
    };
    detachCurrent = detach;
    return detach;
  }

  // Once the board has been read: the tool scan (with its settings checks) comes from the shell.
  async function startUp(): Promise<void> {
    await dequeue();
  }

  return {
    startCard: starter.startCard,
    sendFollowUp: starter.sendFollowUp,
    dequeue,
    runAgain: starter.runAgain,
    leaveQueue: transitions.leaveQueue,
    openShell: createShellOpener(board, transitions),
    stopAgent: moves.stopAgent,
    sendBackToTasks: moves.sendBackToTasks,
    moveToReview: moves.moveToReview,
    refreshDiffStats,
    attach,
    startUp,
    catchUp,
    runsInCore,
    flushOutput: output.flush,
    handleComplete: completion.handleComplete,
  };
}

export type Engine = ReturnType<typeof createEngine>;
