import { describe, expect, it } from 'vitest';
import type { Card } from '../../board/types';
import type { GithubIssue } from '../../bridge/commands';
import { cardFromIssue, cardsToImport, emptyListText, importButtonText, issueMatches, issuesNotOnBoard } from './importIssues';

function issue(number: number, fields: Partial<GithubIssue> = {}): GithubIssue {
  return {
    number,
    title: `Issue title ${number}`,
    body: '',
    url: `https://github.com/o/r/issues/${number}`,
    labels: [],
    assignee: null,
    ...fields,
  };
}

function card(fields: Partial<Card>): Card {
  return { id: 'c', title: 'T', description: '', attachedFiles: [], columnId: 'tasks', agentStatus: 'idle', agentLog: '', ...fields };
}

describe('the issues offered', () => {
  it('leaves out issues whose address a card of the project already has, archived ones included', () => {
    const issues = [issue(1), issue(2), issue(3)];
    const cards = [
      card({ issueUrl: issues[1]!.url }),
      card({ issueUrl: issues[2]!.url, columnId: 'done', archived: true }),
      card({}),
    ];
    expect(issuesNotOnBoard(issues, cards).map((entry) => entry.number)).toEqual([1]);
  });

  it.each([
    ['', true],
    ['  ', true],
    ['#42', true],
    ['#4', true],
    ['42', true],
    ['#43', false],
    ['CRASH', true],
    ['needs-triage', true],
    ['bug p1', true],
    ['@ada', false],
    ['ada', true],
    ['lovelace', false],
  ])('filter %j keeps the issue: %s', (filter, kept) => {
    const crash = issue(42, { title: 'Crash on start', labels: ['bug', 'p1', 'needs-triage'], assignee: 'ada' });
    expect(issueMatches(crash, filter)).toBe(kept);
  });

  it.each([
    [0, 0, 0, 'No open issues on this repo.'],
    [3, 0, 0, 'Every open issue is already on the board.'],
    [3, 2, 0, 'No issues match that filter.'],
    [3, 2, 1, null],
    [3, 2, 2, null],
  ])('with %d fetched, %d offered and %d shown the empty list reads %j', (fetched, offered, shown, text) => {
    expect(emptyListText(fetched, offered, shown)).toBe(text);
  });

  it.each([
    [0, 'Import issues'],
    [1, 'Import 1 issue'],
    [2, 'Import 2 issues'],
  ])('the import button with %d selected reads %j', (selected, text) => {
    expect(importButtonText(selected)).toBe(text);
  });
});

describe('the card an issue becomes', () => {
  it('carries the trimmed title, the body, labels and address as paragraphs, and the issue', () => {
    const imported = cardFromIssue(
      issue(7, { title: '  Crash on start ', body: '\n Steps:\n1. open\n\n', labels: ['bug', 'p1'] }),
    );
    expect(imported).toEqual({
      title: 'Crash on start',
      description: 'Steps:\n1. open\n\nLabels: bug, p1\n\nhttps://github.com/o/r/issues/7',
      attachedFiles: [],
      issueUrl: 'https://github.com/o/r/issues/7',
      issueNumber: 7,
    });
  });

  it('names an untitled issue by its number and keeps only its address', () => {
    const imported = cardFromIssue(issue(9, { title: '  ', body: '   ' }));
    expect(imported.title).toBe('Issue #9');
    expect(imported.description).toBe('https://github.com/o/r/issues/9');
  });

  it('imports the selected issues in fetched order, whatever the filter shows', () => {
    const offered = [issue(5), issue(3), issue(8)];
    const titles = cardsToImport(offered, new Set([8, 5, 99])).map((imported) => imported.issueNumber);
    expect(titles).toEqual([5, 8]);
  });
});
