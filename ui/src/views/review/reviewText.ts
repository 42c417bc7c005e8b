/// <reference types="vite/client" />
// The review's texts and rules: commit message, pull-request body, the conflict prompt, which
// sync notice shows, and when the merge and pull-request buttons may be used. Pure functions of
// the card, its project and what the core reported.
import type { BranchSyncStatus, DiffFileEntry } from '../../bridge/commands';
import type { Card } from '../../board/types';

export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

export function statusLabel(status: string): string {
  return status.charAt(0).toUpperCase() + status.slice(1);
}

export function reviewTitle(usesGit: boolean, cardTitle: string): string {
  return `${usesGit ? 'Review Diff' : 'Review Changes'} — ${cardTitle}`;
}

// The address the pull-request body links to; a build setting (VITE_ZARN_HOMEPAGE).
export const DEFAULT_HOMEPAGE = 'https://zarn.dev';

export function productHomepage(): string {
  const configured = (import.meta.env?.VITE_ZARN_HOMEPAGE as string | undefined)?.trim() ?? '';
  return /^https:\/\/[^\s()]+$/.test(configured) ? configured : DEFAULT_HOMEPAGE;
}

type MessageCard = Pick<Card, 'title' | 'description' | 'followUps'>;

function followUpsBlock(card: MessageCard): string | null {
  const texts = (card.followUps ?? []).map((entry) => entry.text.trim()).filter((text) => text !== '');
  if ((card.followUps ?? []).length === 0) return null;
  return ['Follow-ups:', ...texts.map((text) => `- ${text}`)].join('\n');
}

export function commitMessage(card: MessageCard): string {
  const title = card.title.replace(/\s+/g, ' ').trim() || 'Zarn task';
  const description = card.description.trim();
  const parts = [title];
  if (description !== '' && description !== title) parts.push(description);
  const followUps = followUpsBlock(card);
  if (followUps !== null) parts.push(followUps);
  return parts.join('\n\n');
}

export function pullRequestBody(card: MessageCard & Pick<Card, 'issueNumber'>, homepage: string): string {
  const parts: string[] = [];
  const description = card.description.trim();
  if (description !== '') parts.push(description);
  if (card.issueNumber !== undefined) parts.push(`Closes #${card.issueNumber}`);
  const followUps = followUpsBlock(card);
  if (followUps !== null) parts.push(followUps);
  parts.push(`🛤️ Created with [Zarn](${homepage})`);
  return parts.join('\n\n');
}

export function conflictPrompt(baseBranch: string, conflicts: readonly string[]): string {
  return [
    `Merging '${baseBranch}' into this branch hit conflicts. The merge is still in progress, with conflict markers in:`,
    ...conflicts.map((path) => `- ${path}`),
    '',
    "Resolve every conflict, preserving both this branch's work and the incoming changes wherever they don't contradict. Then run `git add -A` and `git commit --no-edit` to complete the merge. Do not start new work.",
  ].join('\n');
}

// --- sync notices ----------------------------------------------------------------------------

export type SyncNotice =
  | { kind: 'conflicts'; text: string; conflicts: string[] }
  | { kind: 'remote-ahead'; text: string }
  | { kind: 'behind'; text: string; button: string };

// At most one notice shows, the first that applies.
export function syncNotice(sync: BranchSyncStatus | null, baseBranch: string): SyncNotice | null {
  if (!sync) return null;
  if (sync.mergeInProgress) {
    const count = sync.conflicts.length;
    const tail = count > 0 ? ` in ${plural(count, 'file')}:` : ' — the merge is still in progress.';
    return { kind: 'conflicts', text: `Updating from ${baseBranch} hit conflicts${tail}`, conflicts: sync.conflicts };
  }
  if (sync.remoteAheadOfBase > 0) {
    return {
      kind: 'remote-ahead',
      text: `${sync.checkedRemote ?? ''}/${baseBranch} has ${plural(sync.remoteAheadOfBase, 'commit')} your local ${baseBranch} doesn't — pull in your project folder before merging or creating a PR.`,
    };
  }
  if (sync.behind > 0) {
    return {
      kind: 'behind',
      text: `${baseBranch} has moved on — ${plural(sync.behind, 'new commit')} since this task branched. Update before merging to avoid conflicts.`,
      button: `Update from ${baseBranch}`,
    };
  }
  return null;
}

// --- buttons ---------------------------------------------------------------------------------

export interface ActionRuleInput {
  usesGit: boolean;
  busy: boolean;
  loading: boolean;
  mergeInProgress: boolean;
  fileCount: number;
  agentHasChanges: boolean | undefined;
}

export interface ActionRules {
  showCreatePr: boolean;
  mergeLabel: string;
  mergeBusyLabel: string;
  // Reject & Discard and Close.
  othersDisabled: boolean;
  mergeDisabled: boolean;
  createPrDisabled: boolean;
}

export function actionRules(input: ActionRuleInput): ActionRules {
  const othersDisabled = input.busy || input.loading;
  // A git project whose diff is empty and whose last run reported no changes has nothing to
  // merge; a card that never recorded the flag is given the benefit of the doubt.
  const nothingToMerge = input.usesGit && input.fileCount === 0 && input.agentHasChanges === false;
  const blocked = othersDisabled || (input.usesGit && input.mergeInProgress) || nothingToMerge;
  return {
    showCreatePr: input.usesGit,
    mergeLabel: input.usesGit ? 'Approve & Merge' : 'Mark Complete',
    mergeBusyLabel: input.usesGit ? 'Merging...' : 'Completing...',
    othersDisabled,
    mergeDisabled: blocked,
    createPrDisabled: blocked,
  };
}

export const COMMENT_PLACEHOLDER = 'What should change here? Markdown is fine. Ctrl+↵ to save.';
export const FOLLOW_UP_PLACEHOLDER =
  'Request changes — e.g. "Good, but also add tests." The agent continues in the same worktree. Ctrl+↵ to send.';
export const STALE_TOOLTIP =
  'The line this was anchored to is no longer in the diff — it will still be sent, flagged as moved.';
export const EMPTY_GIT_HINT =
  'Zarn runs agents in an isolated worktree — not your main project folder on disk. If the agent only created empty folders, Git cannot show them here until Zarn adds placeholder files on merge. You can still approve if the agent log shows the work completed.';
export const EMPTY_FOLDER_HINT =
  'The agent runs directly in your project folder. If files were changed, they should appear above — otherwise the agent may not have modified anything.';

export function commentsHeading(count: number): string {
  return `${plural(count, 'review comment')} ready to send`;
}

export function sendCommentsLabel(count: number): string {
  return `Send ${plural(count, 'comment')} to agent`;
}

// --- race comparison -------------------------------------------------------------------------

export function diffTotals(files: readonly DiffFileEntry[]): string {
  let additions = 0;
  let deletions = 0;
  for (const file of files) {
    additions += file.additions;
    deletions += file.deletions;
  }
  return `+${additions} −${deletions} · ${plural(files.length, 'file')}`;
}

export function mergedNotice(title: string, raceMessage: string): string {
  return `Merged "${title}".${raceMessage === '' ? '' : ` ${raceMessage}`}`;
}
