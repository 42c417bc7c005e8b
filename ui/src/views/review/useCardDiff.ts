// Fetches a card's diff (and, when asked, its branch's sync status) whenever something that
// decides them changes: the card's id, branch, worktree or start time, the project's folder,
// default branch or git use, or the caller's reload counter. Answers to an older request are
// dropped. While `paused` (an action is changing the card) nothing is fetched: the card is on
// its way out of review and its worktree may already be gone.
import { useEffect, useRef, useState } from 'react';
import type { BranchSyncStatus, DiffReviewData } from '../../bridge/commands';
import type { Card, ProjectSettings } from '../../board/types';
import { errorMessage } from '../../util/errorMessage';
import { fetchDiff, fetchSyncStatus, resolveTarget } from './actions';

export interface CardDiff {
  loading: boolean;
  error: string | null;
  diff: DiffReviewData | null;
  // Null while loading, when not asked for, or when it could not be fetched.
  sync: BranchSyncStatus | null;
}

export function useCardDiff(
  card: Card | undefined,
  settings: ProjectSettings | undefined,
  options: { withSync: boolean; reload: number; paused: boolean },
): CardDiff {
  const [result, setResult] = useState<CardDiff>({ loading: true, error: null, diff: null, sync: null });
  const latest = useRef({ card, settings, paused: options.paused });
  latest.current = { card, settings, paused: options.paused };

  useEffect(() => {
    const { card: current, settings: project, paused } = latest.current;
    if (!current || !project || paused) return undefined;
    let live = true;
    setResult({ loading: true, error: null, diff: null, sync: null });
    (async () => {
      try {
        const target = await resolveTarget(current, project);
        const [diff, sync] = await Promise.all([
          fetchDiff(current, target),
          options.withSync ? fetchSyncStatus(target).catch(() => null) : Promise.resolve(null),
        ]);
        if (live) setResult({ loading: false, error: null, diff, sync });
      } catch (error) {
        if (live) setResult({ loading: false, error: errorMessage(error), diff: null, sync: null });
      }
    })();
    return () => {
      live = false;
    };
  }, [
    card?.id,
    card?.branchName,
    card?.worktreePath,
    card?.agentStartedAt,
    settings?.projectPath,
    settings?.defaultBranch,
    settings?.usesGit,
    options.withSync,
    options.reload,
  ]);

  return result;
}
