// The end of a run (complete; stop ends a run the same way once the core reports it cancelled):
// the card takes its column, usage and stored log, the user hears of it, and the freed slot goes
// to the next queued card. Of several pages exactly one applies each end: the one whose
// acknowledgement takes the run from the core's records.
import type { AgentLogStore } from '../board/agentLog';
import type { BoardState } from '../board/types';
import { callCore, type AgentComplete } from '../bridge/commands';
import type { BannerStore } from './banner';
import { findCard, findCardProject, type BoardHandle } from './boardAccess';
import { runEnd } from './lifecycle';
import { runUsage } from './text';
import type { CardTransitions } from './transitions';

export interface CompletionDeps {
  board: BoardHandle;
  logs: AgentLogStore;
  banner: BannerStore;
  transitions: CardTransitions;
  runProject: Map<string, string>;
  // Hands pending output to the log store, so that the end line comes after all of it.
  flushOutput: () => void;
  waitingEnded: (cardId: string) => void;
  dequeue: (projectId: string | null) => Promise<void>;
  refreshDiffStats: (cardId: string) => Promise<void>;
  notify: (cardId: string, body: string) => void;
}

// Whether this page is the one to apply the card's finished run. A core that cannot answer (an
// older one, a failed call) leaves the page to apply it, as before there were run records.
export async function takeRun(cardId: string, startedAt: number | undefined): Promise<boolean> {
  if (startedAt === undefined) return true;
  try {
    return await callCore('acknowledge_agent_run', { cardId, startedAt });
  } catch {
    return true;
  }
}

export function createCompletion(deps: CompletionDeps) {
  const { board, logs, banner, transitions, runProject } = deps;
  const state = (): BoardState => board.store.getState();

  // An "agent-complete" event.
  async function handleComplete(payload: AgentComplete): Promise<void> {
    const cardId = payload.card_id;
    deps.flushOutput();
    const card = findCard(state(), cardId);
    if (card && card.agentStatus === 'running' && !(await takeRun(cardId, card.agentStartedAt))) return;
    await applyCompletion(payload);
  }

  // Applies a run's end this page has taken.
  async function applyCompletion(payload: AgentComplete): Promise<void> {
    const cardId = payload.card_id;
    deps.waitingEnded(cardId);
    const projectId = findCardProject(state(), cardId)?.id ?? runProject.get(cardId) ?? null;
    runProject.delete(cardId);
    const card = findCard(state(), cardId);

    // A card that is gone, or that was reset while its run was ending (a settled race, a card
    // sent back), keeps what it has; only the freed slot is used.
    if (!card || card.agentStatus !== 'running') {
      if (!card) transitions.runOfGoneCard(cardId);
      await deps.dequeue(projectId);
      return;
    }

    transitions.complete(card, payload, runUsage(payload, logs.get(cardId)));
    const ended = runEnd(payload);
    if (ended !== 'cancelled') board.actions.refreshFileExplorer();
    if (ended === 'failed') banner.setBanner(payload.message, 'error');
    else banner.clear();
    if (ended === 'succeeded') {
      void deps.refreshDiffStats(cardId);
      deps.notify(cardId, `"${card.title}" is ready for review`);
    }
    await deps.dequeue(projectId);
  }

  return { handleComplete, applyCompletion };
}
