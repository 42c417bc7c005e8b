// The badges row of a tile: branch, line counts, review comments, status, dev server, issue,
// pull request and spend, each only when it has something to say.
import { opener } from '../../bridge';
import type { Card, ProjectSettings } from '../../board/types';
import { branchNameOf } from '../../board/operations';
import {
  costAndTokensText,
  countsPending,
  hostOf,
  lineCountsText,
  prBadge,
} from './boardLogic';
import { StatusPhrase } from './RunningPanel';

const open = (url: string) => () => {
  opener.openUrl(url).catch((error: unknown) => console.error('Failed to open address:', error));
};

export function PrBadge({ card }: { card: Card }) {
  const badge = prBadge(card);
  if (!badge || card.prUrl === undefined) return null;
  return (
    <button type="button" className={`badge badge-link pr-${badge.tone}`} title={card.prUrl} onClick={open(card.prUrl)}>
      {badge.text}
    </button>
  );
}

export function TileBadges({ card, settings }: { card: Card; settings: ProjectSettings }) {
  if (card.columnId === 'tasks') return null;
  if (card.columnId === 'done') {
    return card.prUrl === undefined ? null : (
      <div className="tile-badges">
        <PrBadge card={card} />
      </div>
    );
  }
  const counts = settings.usesGit ? lineCountsText(card) : '';
  const host = hostOf(card.devServerUrl);
  const comments = card.reviewComments?.length ?? 0;
  const spend = costAndTokensText(card);
  return (
    <div className="tile-badges">
      {settings.usesGit && <span className="badge badge-branch">{branchNameOf(card)}</span>}
      {counts !== '' && <span className="badge badge-counts">{counts}</span>}
      {countsPending(card, settings.usesGit) && <span className="badge">…</span>}
      {comments > 0 && (
        <span className="badge badge-comments" title="Review comments waiting to be sent to the agent">
          {comments}
        </span>
      )}
      {card.agentStatus === 'running' && (
        <span className="badge badge-status">
          <StatusPhrase cardId={card.id} />
        </span>
      )}
      {host !== '' && card.devServerUrl !== undefined && (
        <button type="button" className="badge badge-link" title={card.devServerUrl} onClick={open(card.devServerUrl)}>
          {host}
        </button>
      )}
      {card.issueNumber !== undefined && (
        <button
          type="button"
          className="badge badge-link"
          title={card.issueUrl}
          disabled={card.issueUrl === undefined}
          onClick={card.issueUrl === undefined ? undefined : open(card.issueUrl)}
        >
          #{card.issueNumber}
        </button>
      )}
      <PrBadge card={card} />
      {spend !== '' && (
        <span className="badge badge-spend" title="Cost/tokens as reported by the agent CLI">
          {spend}
        </span>
      )}
    </div>
  );
}
