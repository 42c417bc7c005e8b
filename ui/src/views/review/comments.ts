// Review comments: made on a row of a file's diff, found again on a later diff by the text of
// their line (an agent's next run shifts lines about), and turned into the prompt that sends
// them back to the agent. Pure functions; the review dialog keeps the comments on the card.
import type { ReviewComment } from '../../board/types';
import { isCommentable, withoutMarker, type DiffLine } from './patch';

// "unplaced": no diff is shown to look for its line in (it is loading, or failed to load); the
// comment stands at its stored line and can still be read, deleted and sent.
export type PlacementStatus = 'anchored' | 'moved' | 'stale' | 'unplaced';

export interface PlacedComment {
  comment: ReviewComment;
  status: PlacementStatus;
  // The row it is shown under, -1 when stale or unplaced.
  index: number;
  // The line it stands at now: the stored line unless it moved.
  line: number;
}

const FNV_OFFSET_BASIS = 2166136261;
const FNV_PRIME = 16777619;

// 32-bit FNV-1a over the UTF-16 code units; trailing white space does not count, so an agent
// that only trims a line's end leaves its comments in place.
export function anchorHash(lineText: string): string {
  const text = lineText.trimEnd();
  let hash = FNV_OFFSET_BASIS;
  for (let position = 0; position < text.length; position += 1) {
    hash = Math.imul(hash ^ text.charCodeAt(position), FNV_PRIME) >>> 0;
  }
  return hash.toString(36);
}

export function sideOf(row: DiffLine): ReviewComment['side'] {
  return row.kind === 'del' ? 'old' : 'new';
}

function lineOnSide(row: DiffLine, side: ReviewComment['side']): number | undefined {
  return side === 'old' ? row.oldLine : row.newLine;
}

const MAX_ID_SUFFIX = 1048575;

export function newCommentId(now: number, random: () => number = Math.random): string {
  const suffix = Math.floor(random() * (MAX_ID_SUFFIX + 1));
  return `${now.toString(36)}-${suffix.toString(36)}`;
}

export function commentOnRow(
  path: string,
  row: DiffLine,
  body: string,
  now: number,
  random: () => number = Math.random,
): ReviewComment {
  const side = sideOf(row);
  const lineText = withoutMarker(row.text);
  return {
    id: newCommentId(now, random),
    path,
    line: lineOnSide(row, side) ?? 0,
    side,
    lineText,
    anchorHash: anchorHash(lineText),
    body: body.trim(),
    at: now,
  };
}

// Where a comment is being written, kept while the review is closed: the row is found again by
// its side, its number and its text.
export interface CommentSpot {
  path: string;
  side: ReviewComment['side'];
  line: number;
  anchorHash: string;
}

export function spotOfRow(path: string, row: DiffLine): CommentSpot {
  const side = sideOf(row);
  return { path, side, line: lineOnSide(row, side) ?? 0, anchorHash: anchorHash(withoutMarker(row.text)) };
}

// The row of `rows` at the spot, or undefined when the diff no longer has it.
export function rowAtSpot(spot: CommentSpot, rows: readonly DiffLine[]): DiffLine | undefined {
  return rows.find(
    (row) =>
      isCommentable(row) &&
      sideOf(row) === spot.side &&
      lineOnSide(row, spot.side) === spot.line &&
      anchorHash(withoutMarker(row.text)) === spot.anchorHash,
  );
}

// Finds a comment in its file's current rows; `rows` is undefined when the file is no longer in
// the diff.
export function placeComment(comment: ReviewComment, rows: readonly DiffLine[] | undefined): PlacedComment {
  const stale: PlacedComment = { comment, status: 'stale', index: -1, line: comment.line };
  if (!rows) return stale;
  let best: { row: DiffLine; line: number } | undefined;
  for (const row of rows) {
    if (!isCommentable(row)) continue;
    const line = lineOnSide(row, comment.side);
    if (line === undefined || anchorHash(withoutMarker(row.text)) !== comment.anchorHash) continue;
    if (line === comment.line) return { comment, status: 'anchored', index: row.index, line };
    // Strictly closer only: on a tie the earlier row stays.
    if (!best || Math.abs(line - comment.line) < Math.abs(best.line - comment.line)) best = { row, line };
  }
  return best ? { comment, status: 'moved', index: best.row.index, line: best.line } : stale;
}

// Comments keep their stored order. `rowsOf` gives a path's rows, or undefined for a file that is
// not in the diff; only files that carry comments are asked for.
export function placeComments(
  comments: readonly ReviewComment[],
  rowsOf: (path: string) => readonly DiffLine[] | undefined,
): PlacedComment[] {
  return comments.map((comment) => placeComment(comment, rowsOf(comment.path)));
}

// Without a diff the comments keep their stored lines, in their stored order.
export function unplacedComments(comments: readonly ReviewComment[]): PlacedComment[] {
  return comments.map((comment) => ({ comment, status: 'unplaced', index: -1, line: comment.line }));
}

// What the prompt quotes around a comment: for a placed one the raw rows just before, at and
// after it (markers included); for a stale one the text it was written on.
export function commentContext(placed: PlacedComment, rows: readonly DiffLine[] | undefined): string[] {
  if (placed.index === -1 || !rows) return [placed.comment.lineText];
  const position = rows.findIndex((row) => row.index === placed.index);
  return rows
    .slice(Math.max(0, position - 1), position + 2)
    .filter(isCommentable)
    .map((row) => row.text);
}

export interface PromptComment {
  path: string;
  line: number;
  stale: boolean;
  context: string[];
  body: string;
}

const INDENT = '   ';

export function reviewCommentsPrompt(comments: readonly PromptComment[]): string {
  const lines = [
    `Review comments (${comments.length})`,
    '',
    'I reviewed your diff and left the comments below, each anchored to a line you changed. Address every one of them in this working directory. Do not start unrelated work.',
  ];
  comments.forEach((comment, position) => {
    lines.push('', `${position + 1}. ${comment.path}:${comment.line}`);
    if (comment.stale)
      lines.push(`${INDENT}(that line has changed since the comment was written — find the equivalent code)`);
    lines.push(...comment.context.map((text) => INDENT + text));
    const [first = '', ...rest] = comment.body.split('\n');
    lines.push(`${INDENT}Comment: ${first}`, ...rest.map((text) => INDENT + text));
  });
  return lines.join('\n');
}

export function promptComments(
  placed: readonly PlacedComment[],
  rowsOf: (path: string) => readonly DiffLine[] | undefined,
): PromptComment[] {
  return placed.map((entry) => ({
    path: entry.comment.path,
    line: entry.line,
    stale: entry.status === 'stale',
    context: commentContext(entry, rowsOf(entry.comment.path)),
    body: entry.comment.body,
  }));
}

// The card's comments after one is removed: none left means the field goes.
export function withoutComment(comments: readonly ReviewComment[], id: string): ReviewComment[] | undefined {
  const rest = comments.filter((comment) => comment.id !== id);
  return rest.length === 0 ? undefined : rest;
}

export function withEditedComment(comments: readonly ReviewComment[], id: string, body: string): ReviewComment[] {
  return comments.map((comment) => (comment.id === id ? { ...comment, body: body.trim() } : comment));
}
