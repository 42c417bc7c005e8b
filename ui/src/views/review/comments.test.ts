import { describe, expect, it } from 'vitest';
import type { ReviewComment } from '../../board/types';
import {
  anchorHash,
  commentOnRow,
  newCommentId,
  placeComment,
  placeComments,
  promptComments,
  reviewCommentsPrompt,
  rowAtSpot,
  spotOfRow,
  unplacedComments,
  withEditedComment,
  withoutComment,
} from './comments';
import { parsePatch, type DiffLine } from './patch';

function patchOf(...body: string[]): DiffLine[] {
  return parsePatch(['--- a/f.ts', '+++ b/f.ts', '@@ -10,6 +10,6 @@', ...body].join('\n'));
}

const rowWith = (rows: DiffLine[], text: string) => rows.find((row) => row.text === text)!;

describe('anchor hash', () => {
  it('is 32-bit FNV-1a over UTF-16 code units', () => {
    // 2166136261 is the hash of no input; "a" gives 0xe40c292c.
    expect(anchorHash('')).toBe((2166136261).toString(36));
    expect(anchorHash('a')).toBe((0xe40c292c).toString(36));
    expect(anchorHash('😀')).not.toBe(anchorHash('\ud83d'));
    expect(anchorHash('return a + b;  \t')).toBe(anchorHash('return a + b;'));
    expect(anchorHash('  indented')).not.toBe(anchorHash('indented'));
  });
});

describe('making a comment on a row', () => {
  const rows = patchOf(' context line', '-removed line', '+added line  ');

  it.each([
    [' context line', 'new', 10, 'context line'],
    ['-removed line', 'old', 11, 'removed line'],
    ['+added line  ', 'new', 11, 'added line  '],
  ] as const)('on %j takes side %s, line %i and the text without its marker', (text, side, line, lineText) => {
    const comment = commentOnRow('src/f.ts', rowWith(rows, text), '  Rename this \n', 1_700_000_000_000, () => 0.5);
    expect(comment).toEqual({
      id: `${(1_700_000_000_000).toString(36)}-${(524288).toString(36)}`,
      path: 'src/f.ts',
      line,
      side,
      lineText,
      anchorHash: anchorHash(lineText),
      body: 'Rename this',
      at: 1_700_000_000_000,
    });
  });

  it('draws the id suffix from 0 to 1048575', () => {
    expect(newCommentId(36, () => 0)).toBe('10-0');
    expect(newCommentId(36, () => 0.9999999999)).toBe(`10-${(1048575).toString(36)}`);
  });
});

function commentAt(line: number, lineText: string, side: 'old' | 'new' = 'new', path = 'f.ts'): ReviewComment {
  return { id: `c${line}`, path, line, side, lineText, anchorHash: anchorHash(lineText), body: 'Fix', at: 1 };
}

describe('the spot of a comment being written', () => {
  it('finds its row again by side, number and text, and nothing once the row changed', () => {
    const rows = patchOf(' same', '-same', '+same', '+other');
    for (const row of rows.filter((entry) => entry.kind !== 'meta' && entry.kind !== 'hunk')) {
      expect(rowAtSpot(spotOfRow('f.ts', row), rows)).toBe(row);
    }
    const spot = spotOfRow('f.ts', rowWith(rows, '+same'));
    expect(spot).toMatchObject({ path: 'f.ts', side: 'new', line: 11 });
    expect(rowAtSpot(spot, patchOf(' same', '-same', '+changed', '+other'))).toBeUndefined();
    expect(rowAtSpot(spot, patchOf(' a', ' b', '+same'))).toBeUndefined();
  });
});

describe('placing comments on a new diff', () => {
  it('anchors a comment whose line still holds its text', () => {
    const rows = patchOf(' a', '+target', ' b');
    expect(placeComment(commentAt(11, 'target'), rows)).toMatchObject({ status: 'anchored', index: 4, line: 11 });
  });

  it('moves a comment whose text went three lines down, to its new line', () => {
    const rows = patchOf(' a', '+x', '+y', '+z', '+target', ' b');
    expect(placeComment(commentAt(11, 'target'), rows)).toMatchObject({ status: 'moved', index: 7, line: 14 });
  });

  it('picks the earlier of two candidates equally far from the stored line, else the closer one', () => {
    // "dup" stands at new lines 10 and 12: both one away from 11.
    expect(placeComment(commentAt(11, 'dup'), patchOf('+dup', ' a', '+dup'))).toMatchObject({
      status: 'moved',
      index: 3,
      line: 10,
    });
    // At 10 and 13, line 12 is closer to the later one.
    expect(placeComment(commentAt(12, 'dup'), patchOf('+dup', ' a', ' b', '+dup'))).toMatchObject({ line: 13 });
  });

  it('marks a comment stale when its text is gone or its file left the diff', () => {
    const rows = patchOf(' a', '+b');
    expect(placeComment(commentAt(11, 'vanished'), rows)).toEqual({
      comment: commentAt(11, 'vanished'),
      status: 'stale',
      index: -1,
      line: 11,
    });
    expect(placeComment(commentAt(11, 'b'), undefined).status).toBe('stale');
  });

  it('only matches rows numbered on the comment side, ignoring trailing white space', () => {
    const rows = patchOf('-same', '+same   ');
    expect(placeComment(commentAt(10, 'same', 'old'), rows)).toMatchObject({ status: 'anchored', index: 3 });
    expect(placeComment(commentAt(10, 'same', 'new'), rows)).toMatchObject({ status: 'anchored', index: 4 });
    expect(placeComment(commentAt(10, 'only-old', 'new'), patchOf('-only-old')).status).toBe('stale');
  });

  it('keeps the stored order and asks only for the files that carry comments', () => {
    const asked: string[] = [];
    const placed = placeComments([commentAt(10, 'x', 'new', 'b.ts'), commentAt(10, 'x', 'new', 'a.ts')], (path) => {
      asked.push(path);
      return path === 'a.ts' ? patchOf('+x') : undefined;
    });
    expect(placed.map((entry) => [entry.comment.path, entry.status])).toEqual([
      ['b.ts', 'stale'],
      ['a.ts', 'anchored'],
    ]);
    expect(asked).toEqual(['b.ts', 'a.ts']);
  });
});

describe('the review-comments prompt', () => {
  it('quotes the rows around each comment, marks stale ones and indents the body', () => {
    const rows = patchOf(' before', '-old', '+x', '+y', '+z', '+target', ' after');
    const comments = [
      { ...commentAt(11, 'target'), body: 'Use a constant.\nAnd name it well.' },
      { ...commentAt(30, 'was here', 'new', 'gone.ts'), body: 'Keep this.' },
    ];
    const placed = placeComments(comments, (path) => (path === 'f.ts' ? rows : undefined));
    const prompt = reviewCommentsPrompt(promptComments(placed, (path) => (path === 'f.ts' ? rows : undefined)));
    expect(prompt).toBe(
      [
        'Review comments (2)',
        '',
        'I reviewed your diff and left the comments below, each anchored to a line you changed. Address every one of them in this working directory. Do not start unrelated work.',
        '',
        '1. f.ts:14',
        '   +z',
        '   +target',
        '    after',
        '   Comment: Use a constant.',
        '   And name it well.',
        '',
        '2. gone.ts:30',
        '   (that line has changed since the comment was written — find the equivalent code)',
        '   was here',
        '   Comment: Keep this.',
      ].join('\n'),
    );
  });

  it('sends comments that no diff placed at their stored line, quoting their own line, without the stale note', () => {
    const placed = unplacedComments([commentAt(12, 'kept text'), { ...commentAt(3, 'other', 'old', 'g.ts'), body: 'Two' }]);
    expect(placed.map((entry) => [entry.status, entry.index, entry.line])).toEqual([
      ['unplaced', -1, 12],
      ['unplaced', -1, 3],
    ]);
    // Even where a diff of the file would be at hand, an unplaced comment quotes what it was written on.
    const prompt = reviewCommentsPrompt(promptComments(placed, () => patchOf('+kept text')));
    expect(prompt.split('\n').slice(3)).toEqual([
      '',
      '1. f.ts:12',
      '   kept text',
      '   Comment: Fix',
      '',
      '2. g.ts:3',
      '   other',
      '   Comment: Two',
    ]);
  });

  it('leaves out the hunk header next to a comment on the first row of a hunk', () => {
    const rows = patchOf('+first', ' second');
    const placed = placeComments([commentAt(10, 'first')], () => rows);
    expect(promptComments(placed, () => rows)[0]?.context).toEqual(['+first', ' second']);
  });
});

describe('changing the card comments', () => {
  const comments = [commentAt(1, 'a'), commentAt(2, 'b')];

  it('drops the field with the last comment', () => {
    expect(withoutComment(comments, 'c1')).toEqual([comments[1]]);
    expect(withoutComment([comments[0]!], 'c1')).toBeUndefined();
  });

  it('trims an edited body', () => {
    expect(withEditedComment(comments, 'c2', '  new text \n')[1]?.body).toBe('new text');
    expect(withEditedComment(comments, 'c2', 'x')[0]).toBe(comments[0]);
  });
});
