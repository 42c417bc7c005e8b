// The catch-up on load and on every reconnect: brings the board's running cards in line with the
// core. A run still going keeps its card running (its tile gets the output so far), a finished
// one is applied once, by the page that takes it, and a card whose run the core does not know
// becomes idle in place. Cards this page is starting right now are left to their start.
import type { AgentLogStore } from '../board/agentLog';
import type { BoardState, Card } from '../board/types';
import { callCore, type AgentComplete, type AgentRun } from '../bridge/commands';
import { findCardProject } from './boardAccess';
import { takeRun } from './completion';
import type { CardTransitions } from './transitions';

// Whether a run of the core is the card's current one: the card's start time names it (a card
// without one, from an older board, matches by its id alone).
export function runMatches(run: AgentRun, card: Card): boolean {
  return run.card_id === card.id && (card.agentStartedAt === undefined || run.started_at === card.agentStartedAt);
}

// What the core knows of runs; null when it cannot tell (the card's runs count as unknown).
export async function runsInCore(): Promise<AgentRun[] | null> {
  try {
    return await callCore('list_agent_runs');
  } catch {
    return null;
  }
}

export interface CatchUpDeps {
  state: () => BoardState;
  logs: AgentLogStore;
  transitions: CardTransitions;
  starting: ReadonlySet<string>;
  runProject: Map<string, string>;
  flushOutput: () => void;
  applyCompletion: (outcome: AgentComplete) => Promise<void>;
}

export function createCatchUp(deps: CatchUpDeps) {
  const { state, logs, transitions, runProject } = deps;

  // `known`: the core's runs when the caller has already asked for them.
  return async function catchUp(known?: AgentRun[] | null): Promise<void> {
    const runs = known === undefined ? await runsInCore() : known;
    const running = state()
      .projects.flatMap((project) => project.cards)
      .filter((card) => card.agentStatus === 'running' && !deps.starting.has(card.id));
    for (const card of running) {
      const run = runs?.find((candidate) => runMatches(candidate, card));
      if (!run) {
        transitions.runUnknown(card.id);
        continue;
      }
      const projectId = findCardProject(state(), card.id)?.id;
      if (projectId) runProject.set(card.id, projectId);
      if (!run.outcome) {
        if (logs.isEmpty(card.id) && run.log_tail !== '') transitions.output(card.id, run.log_tail);
        continue;
      }
      deps.flushOutput();
      if (!(await takeRun(card.id, run.started_at))) continue;
      if (logs.isEmpty(card.id)) transitions.output(card.id, run.log_tail);
      await deps.applyCompletion(run.outcome);
    }
  };
}
