// The rules of "Import from GitHub": which fetched issues are offered, which the filter keeps,
// what the dialog says when the list is empty, and the card each issue becomes.
import type { Card, NewCard } from '../../board/types';
import type { GithubIssue } from '../../bridge/commands';

// An issue already imported into the project (archived cards included) is not offered again.
export function issuesNotOnBoard(issues: readonly GithubIssue[], cards: readonly Card[]): GithubIssue[] {
  const onBoard = new Set(cards.map((card) => card.issueUrl).filter((url) => url !== undefined));
  return issues.filter((issue) => !onBoard.has(issue.url));
}

export function issueMatches(issue: GithubIssue, filter: string): boolean {
  const wanted = filter.trim().toLowerCase();
  if (wanted === '') return true;
  const text = [`#${issue.number}`, issue.title, issue.labels.join(' '), issue.assignee ?? ''].join(' ');
  return text.toLowerCase().includes(wanted);
}

// What the list says instead of rows: null while the filter leaves some issue to show.
export function emptyListText(fetched: number, offered: number, shown: number): string | null {
  if (fetched === 0) return 'No open issues on this repo.';
  if (offered === 0) return 'Every open issue is already on the board.';
  return shown === 0 ? 'No issues match that filter.' : null;
}

export function importButtonText(selected: number): string {
  const noun = selected === 1 ? 'issue' : 'issues';
  return selected === 0 ? `Import ${noun}` : `Import ${selected} ${noun}`;
}

export function cardFromIssue(issue: GithubIssue): NewCard {
  const body = issue.body.trim();
  const paragraphs = [
    ...(body === '' ? [] : [body]),
    ...(issue.labels.length === 0 ? [] : [`Labels: ${issue.labels.join(', ')}`]),
    issue.url,
  ];
  return {
    title: issue.title.trim() || `Issue #${issue.number}`,
    description: paragraphs.join('\n\n'),
    attachedFiles: [],
    issueUrl: issue.url,
    issueNumber: issue.number,
  };
}

// The selected issues, the filter notwithstanding, in the order gh listed them.
export function cardsToImport(offered: readonly GithubIssue[], selected: ReadonlySet<number>): NewCard[] {
  return offered.filter((issue) => selected.has(issue.number)).map(cardFromIssue);
}
