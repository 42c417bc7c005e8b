// What the board shows and decides, as plain functions over cards: each column's cards and their
// order, the search and waiting filters, what a drop does, the texts of badges, counters and
// notices, and which buttons a tile offers. The components in this folder only render them.
import type { Card, ColumnId } from '../../board/types';
import { branchNameOf, hasWorkspace } from '../../board/operations';

// --- columns, order and filters ---------------------------------------------------------------

export interface BoardFilters {
  search: string;
  waitingOnly: boolean;
  waitingCardIds: ReadonlySet<string>;
}

export function passesFilters(card: Card, filters: BoardFilters): boolean {
  if (filters.waitingOnly && !filters.waitingCardIds.has(card.id)) return false;
  const needle = filters.search.trim().toLowerCase();
  if (needle === '') return true;
  return [card.title, card.description, branchNameOf(card)].some((text) => text.toLowerCase().includes(needle));
}

export function filtersActive(search: string, waitingOnly: boolean): boolean {
  return waitingOnly || search.trim() !== '';
}

export const FILTER_HINT = 'Filters hide cards from every column — clear to see the full board.';

// Stable sort by a key list: JavaScript's sort keeps board order for equal keys.
function sortedBy(cards: Card[], compare: (a: Card, b: Card) => number): Card[] {
  return [...cards].sort(compare);
}

const orderings: Record<ColumnId, (cards: Card[], showArchived: boolean) => Card[]> = {
  tasks: (cards) => {
    const queued = sortedBy(
      cards.filter((card) => card.queued === true),
      (a, b) => (a.queuedAt ?? 0) - (b.queuedAt ?? 0),
    );
    return [...queued, ...cards.filter((card) => card.queued !== true)];
  },
  'in-progress': (cards) =>
    sortedBy(
      cards,
      (a, b) =>
        Number(b.agentStatus === 'running') - Number(a.agentStatus === 'running') ||
        (b.agentStartedAt ?? 0) - (a.agentStartedAt ?? 0),
    ),
  'in-review': (cards) => cards,
  done: (cards, showArchived) => {
    const current = cards.filter((card) => card.archived !== true);
    return showArchived ? [...current, ...cards.filter((card) => card.archived === true)] : current;
  },
};

export function columnCards(cards: readonly Card[], columnId: ColumnId, filters: BoardFilters, showArchived: boolean): Card[] {
  const inColumn = cards.filter((card) => card.columnId === columnId && passesFilters(card, filters));
  return orderings[columnId](inColumn, showArchived);
}

export interface ColumnCounts {
  // The count badge: for "done" the cards that are not archived.
  count: number;
  running: number;
  archived: number;
}

// Counts ignore the filters: a header tells what the column holds.
export function columnCounts(cards: readonly Card[], columnId: ColumnId): ColumnCounts {
  const inColumn = cards.filter((card) => card.columnId === columnId);
  const archived = inColumn.filter((card) => card.archived === true).length;
  return {
    count: columnId === 'done' ? inColumn.length - archived : inColumn.length,
    running: inColumn.filter((card) => card.agentStatus === 'running').length,
    archived,
  };
}

export function emptyColumnText(columnId: ColumnId, archivedHidden: number): string {
  if (columnId === 'done' && archivedHidden > 0) return `${archivedHidden} archived — click the eye to view`;
  return 'Drop cards here';
}

// --- drag and drop ----------------------------------------------------------------------------

export type DropDecision =
  | { kind: 'ignore' }
  | { kind: 'start' }
  | { kind: 'refuse'; message: string }
  | { kind: 'move'; columnId: ColumnId };

// The rules of a drop, first match wins. `card` is the card as the board holds it now (undefined
// when it is gone), `target` the column under the pointer (null for none).
export function decideDrop(card: Card | undefined, target: ColumnId | null): DropDecision {
  if (target === null || !card || card.columnId === target || card.archived === true) return { kind: 'ignore' };
  const title = `"${card.title}"`;
  if (card.columnId === 'tasks' && target === 'in-progress') return { kind: 'start' };
  if (card.agentStatus === 'running') {
    return { kind: 'refuse', message: `${title} has an agent running — stop it before moving the card.` };
  }
  if (card.columnId === 'in-review' && target === 'done' && hasWorkspace(card)) {
    return {
      kind: 'refuse',
      message: `${title} has unmerged changes — open Review Diff and merge, create a PR, or discard them first.`,
    };
  }
  if (card.columnId === 'in-review' && target === 'in-progress') {
    return {
      kind: 'refuse',
      message: `To keep iterating on ${title}, send a follow-up from Review Diff (or use Run again).`,
    };
  }
  return { kind: 'move', columnId: target };
}

// A drag begins once the pointer has moved this far from where it was pressed.
export const DRAG_THRESHOLD_PX = 8;

export function dragStarted(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
}

// --- notices ----------------------------------------------------------------------------------

export const INFO_NOTICE_MS = 5000;

export function plural(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

export function queuedSummary(queued: number): string {
  return `${plural(queued, 'task')} queued — waiting for a free zarn`;
}

// --- the tile ---------------------------------------------------------------------------------

export function queueLabel(position: number): string {
  return position > 0 ? `Queued · #${position} in line` : 'Queued';
}

export function raceLabel(partnerStatus: string | undefined): string {
  return partnerStatus === undefined ? 'Race' : `Race · other side: ${partnerStatus}`;
}

export function raceTooltip(partnerTitle: string | undefined): string {
  return partnerTitle === undefined ? 'This task is part of a race' : `Racing against "${partnerTitle}"`;
}

export function attachedFilesText(count: number): string {
  return count > 0 ? plural(count, 'file') : '';
}

export function showsAgentPicker(card: Card): boolean {
  return card.columnId === 'tasks' || (card.columnId === 'in-progress' && card.agentStatus !== 'running');
}

// Whole seconds since the start, never negative: "42s", "3m 07s".
export function elapsedText(startedAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, '0')}s`;
}

export function costText(costUsd: number): string {
  return costUsd > 0 && costUsd < 0.01 ? '<$0.01' : `$${costUsd.toFixed(2)}`;
}

export function tokensText(tokens: number): string {
  if (tokens >= 1_000_000) return `${(tokens / 1_000_000).toFixed(1)}M tok`;
  if (tokens >= 1000) return `${(tokens / 1000).toFixed(1)}k tok`;
  return `${tokens} tok`;
}

export function costAndTokensText(card: Pick<Card, 'costUsd' | 'tokensUsed'>): string {
  const parts: string[] = [];
  if (card.costUsd !== undefined) parts.push(costText(card.costUsd));
  if (card.tokensUsed !== undefined) parts.push(tokensText(card.tokensUsed));
  return parts.join(' · ');
}

export function lineCountsText(card: Card): string {
  const stats = card.diffStats;
  if (!stats) return '';
  if (stats.files < 1 && card.columnId !== 'in-review') return '';
  return `+${stats.additions} −${stats.deletions} · ${plural(stats.files, 'file')}`;
}

// "…" while a running card's counts have never been fetched.
export function countsPending(card: Card, usesGit: boolean): boolean {
  return usesGit && card.agentStatus === 'running' && card.diffStatsRefreshedAt === undefined && card.diffStats === undefined;
}

export type PrTone = 'merged' | 'failed' | 'passed' | 'plain';

export function prBadge(card: Pick<Card, 'prUrl' | 'prState' | 'prChecks'>): { text: string; tone: PrTone } | null {
  if (card.prUrl === undefined) return null;
  const last = card.prUrl.replace(/\/+$/, '').split('/').pop() ?? '';
  const name = /^\d+$/.test(last) ? `PR #${last}` : 'PR';
  const states: { when: boolean; suffix: string; tone: PrTone }[] = [
    { when: card.prState === 'merged', suffix: ' · merged', tone: 'merged' },
    { when: card.prState === 'closed', suffix: ' · closed', tone: 'failed' },
    { when: card.prChecks === 'failing', suffix: ' · checks ✗', tone: 'failed' },
    { when: card.prChecks === 'passing', suffix: ' · checks ✓', tone: 'passed' },
    { when: card.prChecks === 'pending', suffix: ' · checks…', tone: 'plain' },
  ];
  const state = states.find((candidate) => candidate.when);
  return { text: name + (state?.suffix ?? ''), tone: state?.tone ?? 'plain' };
}

export function hostOf(url: string | undefined): string {
  if (url === undefined) return '';
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

export type TileButton =
  | 'start'
  | 'race'
  | 'openShell'
  | 'leaveQueue'
  | 'runAgain'
  | 'stop'
  | 'sendBack'
  | 'moveToReview'
  | 'archive'
  | 'restore';

interface ButtonContext {
  // At least one agent preset is installed.
  presetInstalled: boolean;
}

const buttonRules: readonly [TileButton, (card: Card, context: ButtonContext) => boolean][] = [
  ['start', (card) => card.columnId === 'tasks' && card.queued !== true && card.archived !== true],
  [
    'race',
    (card, context) =>
      card.columnId === 'tasks' &&
      card.queued !== true &&
      card.archived !== true &&
      card.raceGroupId === undefined &&
      context.presetInstalled,
  ],
  ['openShell', (card) => card.columnId === 'tasks' || card.columnId === 'in-progress'],
  ['leaveQueue', (card) => card.queued === true],
  [
    'runAgain',
    (card) =>
      (card.columnId === 'tasks' || card.columnId === 'in-review') &&
      card.archived !== true &&
      card.queued !== true &&
      card.agentStatus !== 'running',
  ],
  ['stop', (card) => card.agentStatus === 'running'],
  ['sendBack', (card) => card.columnId === 'in-progress' && card.agentStatus !== 'running' && card.archived !== true],
  ['moveToReview', (card) => card.columnId === 'in-progress' && card.agentStatus !== 'running'],
  ['archive', (card) => card.columnId === 'done' && card.archived !== true],
  ['restore', (card) => card.archived === true],
];

export function tileButtons(card: Card, context: ButtonContext): TileButton[] {
  return buttonRules.filter(([, shown]) => shown(card, context)).map(([button]) => button);
}

export function shellButtonLabel(card: Card, opening: boolean): string {
  if (opening) return 'Opening...';
  return card.terminalSessionId !== undefined && card.terminalSessionId === card.worktreePath ? 'Reopen shell' : 'Open shell';
}

// --- menus --------------------------------------------------------------------------------------

export const MENU_MARGIN_PX = 8;
const MENU_GAP_PX = 4;

// A menu opens below its button, right-aligned to it, and stays inside the window; when the
// window has no room for it below the button but has above, it opens above instead.
export function menuPosition(
  button: { left: number; right: number; top: number; bottom: number },
  menu: { width: number; height: number },
  window: { width: number; height: number },
): { left: number; top: number } {
  const rightAligned = button.right - menu.width;
  const largest = window.width - MENU_MARGIN_PX - menu.width;
  const left = Math.max(MENU_MARGIN_PX, Math.min(rightAligned, largest));
  const below = button.bottom + MENU_GAP_PX;
  const above = button.top - MENU_GAP_PX - menu.height;
  const fitsBelow = below + menu.height <= window.height - MENU_MARGIN_PX;
  return { left, top: fitsBelow || above < MENU_MARGIN_PX ? below : above };
}

export const AGENT_MENU_WIDTH = 176;
export const RACE_MENU_WIDTH = 208;

export function agentPickerTooltip(name: string, isOverride: boolean, defaultName: string, installed: boolean): string {
  if (!installed) return `${name} is not installed — pick an installed agent or change default in Settings`;
  return isOverride ? `${name} (override). Default: ${defaultName}` : `${name} (default)`;
}

export function agentMissingNote(name: string): string {
  return `${name} is not installed — select OpenCode or another installed agent.`;
}

// A tile's output box shows the end of the log only: the full text (up to the log store's cap)
// would make every flush lay out tens of kilobytes per tile.
export const TILE_OUTPUT_CHARS = 2000;

export function outputTail(text: string): string {
  if (text.length <= TILE_OUTPUT_CHARS) return text;
  const cut = text.slice(text.length - TILE_OUTPUT_CHARS);
  const lineStart = cut.indexOf('\n');
  return lineStart >= 0 && lineStart < cut.length - 1 ? cut.slice(lineStart + 1) : cut;
}

// The running tile's spinner, a ring with one coloured quarter, moves that quarter on by a
// quarter turn per step; its pulse ring is lit every other second.
export const SPINNER_STEP_MS = 250;

const SPINNER_SIDES = ['top', 'right', 'bottom', 'left'] as const;

// The side of the ring that is coloured at `now`: a quarter turn clockwise per step.
export function spinnerSide(now: number): (typeof SPINNER_SIDES)[number] {
  return SPINNER_SIDES[Math.floor(now / SPINNER_STEP_MS) % SPINNER_SIDES.length]!;
}

export function pulseLit(now: number): boolean {
  return Math.floor(now / 1000) % 2 === 0;
}
