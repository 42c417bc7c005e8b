// The badges row of a tile: branch, line counts, review comments, status, dev server, issue,
// pull request and spend, each only when it has something to say.
import { opener } from '../../bridge';
import type { Card, ProjectSettings } from '../../board/types';
import { branchNameOf } from '../../board/operations';
import { SANDBOX_NETWORK_CHOICES } from '../../board/sandbox';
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

// Whether the running agent is confined to its worktree, and the network it may reach.
function ConfinementBadge({ card }: { card: Card }) {
  if (card.confinedNetwork !== undefined) {
    const network = SANDBOX_NETWORK_CHOICES.find((choice) => choice.value === card.confinedNetwork);
    return (
      <span
        className="badge badge-confined"
        data-testid="confined-badge"
        title={`Confined: writes only its worktree, cannot see your secrets; network: ${network?.label ?? 'Model providers only'}`}
      >
        <LockIcon />
        confined
      </span>
    );
  }
  return (
    <span className="badge badge-unconfined" data-testid="unconfined-badge" title="Not confined: the agent runs with all of your rights">
      unconfined
    </span>
  );
}

function LockIcon() {
  return (
    <svg className="badge-icon" viewBox="0 0 16 16" width="10" height="10" aria-hidden="true">
      <path
        fill="currentColor"
        d="M4 7V5a4 4 0 1 1 8 0v2h1a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1h1zm2 0h4V5a2 2 0 1 0-4 0v2z"
      />
    </svg>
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
      {card.agentStatus === 'running' && <ConfinementBadge card={card} />}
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
