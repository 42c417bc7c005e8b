// The card's named transitions, each written once: the board write of its lifecycle step (one
// write, through the card writer) together with what the step does to the card's output in the
// log store. The engine, the review actions, races and card deletion change a card's place in its
// lifecycle only through these; what they ask of the core before, and when, stays with them.
import type { AgentLogStore } from '../board/agentLog';
import type { Card, CardPatch, SandboxNetwork } from '../board/types';
import type { AgentComplete } from '../bridge/commands';
import { cardWriter, findCardProject, type BoardHandle } from './boardAccess';
import { cardSteps, runEndLine } from './lifecycle';

export interface RunUsage {
  cost: number | undefined;
  tokens: number | undefined;
}

export function createTransitions(board: BoardHandle, logs: AgentLogStore, now: () => number) {
  const cards = cardWriter(board, now);

  // Its race partners no longer race: this card's attempt is gone.
  function freeRacePartners(card: Card): void {
    if (card.raceGroupId === undefined) return;
    const project = findCardProject(board.store.getState(), card.id);
    for (const partner of project?.cards ?? []) {
      if (partner.id !== card.id && partner.raceGroupId === card.raceGroupId) {
        cards.step(partner.id, cardSteps.leaveRace());
      }
    }
  }

  return {
    // A change of the card's own fields that moves it nowhere in its lifecycle (a follow-up being
    // sent, line counts, comments, its race group).
    edit: (cardId: string, patch: CardPatch) => cards.patch(cardId, patch),
    queue: (cardId: string, queuedAt: number) => cards.step(cardId, cardSteps.queue(queuedAt)),
    leaveQueue: (cardId: string) => cards.step(cardId, cardSteps.leaveQueue()),
    // Dequeue and start share the start: past the limit check, shown in progress at once.
    beginStart: (cardId: string) => cards.step(cardId, cardSteps.beginStart()),
    runBegun(cardId: string, startedAt: number): void {
      logs.clear(cardId);
      cards.step(cardId, cardSteps.runBegun(startedAt));
    },
    launched: (
      card: Card,
      paths: { branchName: string; worktreePath: string; agentWorkspacePath: string; confinedNetwork: SandboxNetwork | undefined },
      followUp: string,
      startedAt: number,
    ) => cards.step(card.id, cardSteps.launched(card, paths, followUp, startedAt)),
    // `failure` is given when the core was asked to start the run: what it printed by then (a
    // failed setup's output) stays in the card's log with why the start failed.
    startRefused(cardId: string, before: Card | undefined, failure?: string): void {
      if (failure === undefined || logs.isEmpty(cardId)) {
        cards.step(cardId, cardSteps.startRefused(before));
        return;
      }
      logs.append(cardId, `\n[Error] ${failure}\n`);
      cards.step(cardId, cardSteps.startRefused(before, logs.getPersistableTail(cardId)));
    },
    // Its output so far comes with it, as after a reload.
    runningElsewhere(cardId: string, startedAt: number, outputSoFar: string): void {
      cards.step(cardId, cardSteps.runningElsewhere(startedAt));
      if (logs.isEmpty(cardId) && outputSoFar !== '') logs.append(cardId, outputSoFar);
    },
    // Output reaches the card's log; the board keeps only the tail stored when the run ends.
    output: (cardId: string, text: string) => logs.append(cardId, text),
    // The run ended (complete, or stop once the core reports the cancelled run): the end line
    // joins the log and the card takes its column, usage and stored log in one write.
    complete(card: Card, outcome: AgentComplete, usage: RunUsage): void {
      const endLine = runEndLine(outcome);
      if (endLine !== '') logs.append(card.id, endLine);
      cards.step(card.id, cardSteps.runEnded(card, outcome, usage, logs.getPersistableTail(card.id)));
    },
    // The end of a run whose card was deleted meanwhile: only its output is left to forget.
    runOfGoneCard: (cardId: string) => logs.clear(cardId),
    runUnknown: (cardId: string) => cards.step(cardId, cardSteps.runUnknown()),
    shellOpened: (card: Card, branchName: string, worktree: string, confinedNetwork: SandboxNetwork | undefined) =>
      cards.step(card.id, cardSteps.shellOpened(card, branchName, worktree, now(), confinedNetwork)),
    sendBack(cardId: string): void {
      logs.clear(cardId);
      cards.step(cardId, cardSteps.sendBack());
    },
    moveToReview: (cardId: string) => cards.step(cardId, cardSteps.moveToReview()),
    merged(cardId: string): void {
      logs.clear(cardId);
      cards.step(cardId, cardSteps.merged());
    },
    // The picked side of a race keeps its stored log: the record of how it won.
    racePicked(cardId: string): void {
      logs.clear(cardId);
      cards.step(cardId, cardSteps.racePicked());
    },
    pullRequestOpened(cardId: string, prUrl: string): void {
      logs.clear(cardId);
      cards.step(cardId, cardSteps.pullRequestOpened(prUrl));
    },
    discarded(card: Card): void {
      logs.clear(card.id);
      freeRacePartners(card);
      cards.step(card.id, cardSteps.discarded());
    },
    // Race settle: the winner leaves its race, each other attempt is filed in Done and archived.
    raceLost(cardId: string): void {
      logs.clear(cardId);
      cards.step(cardId, cardSteps.raceLost());
      cards.archive(cardId);
    },
    raceWon: (cardId: string) => cards.step(cardId, cardSteps.leaveRace()),
    deleted(card: Card): void {
      logs.clear(card.id);
      freeRacePartners(card);
      cards.remove(card.id);
    },
  };
}

export type CardTransitions = ReturnType<typeof createTransitions>;
