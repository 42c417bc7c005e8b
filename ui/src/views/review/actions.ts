// What the review dialogs do to a card: merge it, open its pull request, discard it, bring its
// branch up to date, and send it back to its agent with comments, a follow-up or conflicts to
// resolve. Each operation calls the core first and changes the card only when the core agreed,
// so an error (thrown as the core's message, unchanged) leaves the card as it was.
import type { AgentLogStore } from '../../board/agentLog';
import type { Card, ProjectSettings, ReviewComment } from '../../board/types';
import { baseBranchOf, branchNameOf } from '../../board/operations';
import { callCore, type BranchSyncStatus, type DiffReviewData } from '../../bridge/commands';
import type { BannerStore } from '../../engine/banner';
import { findCard, findCardProject, type BoardHandle } from '../../engine/boardAccess';
import type { Engine } from '../../engine/engine';
import { createTransitions } from '../../engine/transitions';
import { discardWorktree, keptCopyNotice, worktreePathOf } from '../../engine/worktree';
import { errorMessage } from '../../util/errorMessage';
import { commitMessage, conflictPrompt, mergedNotice, pullRequestBody } from './reviewText';

export interface ReviewDeps {
  board: BoardHandle;
  logs: AgentLogStore;
  engine: Pick<Engine, 'sendFollowUp' | 'refreshDiffStats'>;
  races: { settleRace(winnerId: string): Promise<string> };
  banner: BannerStore;
  homepage: string;
  now?: () => number;
}

// Where a card's work lives, as every review command is given it.
export interface CardTarget {
  projectPath: string;
  usesGit: boolean;
  // Never blank: the branch every card of the project starts from and is compared with.
  baseBranch: string;
  branchName: string;
  worktreePath: string;
}

export async function resolveTarget(card: Card, settings: ProjectSettings): Promise<CardTarget> {
  const { projectPath, usesGit } = settings;
  return {
    projectPath,
    usesGit,
    baseBranch: baseBranchOf(settings),
    branchName: branchNameOf(card),
    worktreePath: await worktreePathOf(card, settings),
  };
}

export function fetchDiff(card: Card, target: CardTarget): Promise<DiffReviewData> {
  return callCore('get_branch_diff_structured', {
    projectPath: target.projectPath,
    baseBranch: target.baseBranch,
    branchName: target.branchName,
    worktreePath: target.worktreePath,
    cardId: card.id,
    usesGit: target.usesGit,
    sinceMs: card.agentStartedAt ?? 0,
  });
}

export function fetchSyncStatus(target: CardTarget): Promise<BranchSyncStatus> {
  return callCore('get_branch_sync_status', {
    projectPath: target.projectPath,
    branchName: target.branchName,
    baseBranch: target.baseBranch,
    worktreePath: target.worktreePath,
  });
}

export function createReviewActions(deps: ReviewDeps) {
  const { board, logs, engine, races, banner } = deps;
  const now = deps.now ?? Date.now;
  const transitions = createTransitions(board, logs, now);

  function current(cardId: string): { card: Card; settings: ProjectSettings } {
    const state = board.store.getState();
    const card = findCard(state, cardId);
    const settings = findCardProject(state, cardId)?.settings;
    if (!card || !settings) throw 'This task no longer exists.';
    return { card, settings };
  }

  async function targetOf(cardId: string) {
    const { card, settings } = current(cardId);
    return { card, target: await resolveTarget(card, settings) };
  }

  async function mergeIntoProject(card: Card, target: CardTarget): Promise<void> {
    await callCore('merge_and_cleanup', {
      projectPath: target.projectPath,
      branchName: target.branchName,
      worktreePath: target.worktreePath,
      commitMessage: commitMessage(card),
      usesGit: target.usesGit,
      baseBranch: target.baseBranch,
      cardTitle: card.title,
    });
  }

  // The card's work has left its worktree: it goes to Done and, when it raced, wins its race.
  // Returns the race message, "" when the card was not racing.
  async function settleInDone(cardId: string, transition: () => void): Promise<string> {
    transition();
    const raceMessage = await races.settleRace(cardId);
    if (raceMessage !== '') banner.setBanner(raceMessage, 'info');
    board.actions.refreshFileExplorer();
    return raceMessage;
  }

  // The race message, "" when the card was not racing.
  async function approveAndMerge(cardId: string): Promise<string> {
    const { card, target } = await targetOf(cardId);
    await mergeIntoProject(card, target);
    return settleInDone(cardId, () => transitions.merged(cardId));
  }

  async function createPullRequest(cardId: string): Promise<string> {
    const { card, target } = await targetOf(cardId);
    const prUrl = await callCore('create_pull_request', {
      projectPath: target.projectPath,
      worktreePath: target.worktreePath,
      branchName: target.branchName,
      baseBranch: target.baseBranch,
      title: card.title,
      body: pullRequestBody(card, deps.homepage),
      commitMessage: commitMessage(card),
    });
    await settleInDone(cardId, () => transitions.pullRequestOpened(cardId, prUrl));
    return prUrl;
  }

  async function discard(cardId: string): Promise<void> {
    const { card, settings } = current(cardId);
    const keptCopy = await discardWorktree(card, settings);
    transitions.discarded(card);
    if (keptCopy) banner.setBanner(keptCopyNotice(card), 'info');
  }

  // Whether the base branch is now fully merged into the card's branch.
  async function updateFromBase(cardId: string): Promise<boolean> {
    const { card, target } = await targetOf(cardId);
    const result = await callCore('update_worktree_from_base', {
      projectPath: target.projectPath,
      worktreePath: target.worktreePath,
      baseBranch: target.baseBranch,
      commitMessage: commitMessage(card),
    });
    if (result.merged) await engine.refreshDiffStats(cardId);
    return result.merged;
  }

  async function abortUpdate(cardId: string): Promise<void> {
    const { target } = await targetOf(cardId);
    await callCore('abort_worktree_merge', { worktreePath: target.worktreePath });
  }

  async function sendFollowUp(cardId: string, text: string): Promise<void> {
    const result = await engine.sendFollowUp(cardId, text);
    if (result.error !== undefined) throw result.error;
  }

  async function askAgentToResolve(cardId: string, conflicts: readonly string[]): Promise<void> {
    const { settings } = current(cardId);
    await sendFollowUp(cardId, conflictPrompt(baseBranchOf(settings), conflicts));
  }

  // The comments leave the card while they are being sent and come back if sending fails.
  async function sendComments(cardId: string, prompt: string): Promise<void> {
    const saved: ReviewComment[] | undefined = current(cardId).card.reviewComments;
    transitions.edit(cardId, { reviewComments: undefined });
    try {
      await sendFollowUp(cardId, prompt);
    } catch (error) {
      transitions.edit(cardId, { reviewComments: saved });
      throw errorMessage(error);
    }
  }

  function setComments(cardId: string, comments: ReviewComment[] | undefined): void {
    transitions.edit(cardId, { reviewComments: comments });
  }

  // One side of a race wins; returns the banner text shown for it.
  async function pickRaceSide(cardId: string): Promise<string> {
    const { card, target } = await targetOf(cardId);
    await mergeIntoProject(card, target);
    transitions.racePicked(cardId);
    const notice = mergedNotice(card.title, await races.settleRace(cardId));
    banner.setBanner(notice, 'info');
    board.actions.refreshFileExplorer();
    return notice;
  }

  return {
    approveAndMerge,
    createPullRequest,
    discard,
    updateFromBase,
    abortUpdate,
    sendFollowUp,
    askAgentToResolve,
    sendComments,
    setComments,
    pickRaceSide,
  };
}

export type ReviewActions = ReturnType<typeof createReviewActions>;
