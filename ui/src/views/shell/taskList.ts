// The sidebar's list of active tasks: what it holds, in which order, and what each entry says.
import { COLUMNS, type Card } from '../../board/types';

const columnRank: Record<string, number> = { 'in-progress': 0, 'in-review': 1, tasks: 2 };
// The order of localeCompare, from one collator made once rather than one per comparison.
const titleOrder = new Intl.Collator().compare;

export function isListedTask(card: Card): boolean {
  if (card.archived === true) return false;
  return card.columnId === 'in-progress' || card.columnId === 'in-review' || (card.columnId === 'tasks' && card.queued === true);
}

function compareTasks(a: Card, b: Card): number {
  const byColumn = (columnRank[a.columnId] ?? 3) - (columnRank[b.columnId] ?? 3);
  if (byColumn !== 0) return byColumn;
  if (a.columnId === 'in-progress') {
    const running = Number(b.agentStatus === 'running') - Number(a.agentStatus === 'running');
    if (running !== 0) return running;
    const started = (b.agentStartedAt ?? 0) - (a.agentStartedAt ?? 0);
    if (started !== 0) return started;
  }
  return titleOrder(a.title, b.title);
}

export function sidebarTasks(cards: readonly Card[]): Card[] {
  return cards.filter(isListedTask).sort(compareTasks);
}

export function columnLabel(card: Card): string {
  return COLUMNS.find((column) => column.id === card.columnId)?.sidebarLabel ?? '';
}

export function plural(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

export function runningSummary(running: number, waiting: number): { running: string; waiting: string } {
  return {
    running: running > 0 ? `${plural(running, 'agent')} running` : '',
    waiting: waiting > 0 ? `${waiting} need${waiting === 1 ? 's' : ''} input` : '',
  };
}

export function lineCounts(card: Card): string {
  const stats = card.diffStats;
  if (!stats || stats.files < 1) return '';
  return `+${stats.additions} −${stats.deletions} · ${stats.files}f`;
}

export function hostOf(url: string | undefined): string {
  if (!url) return '';
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

function fileName(path: string): string {
  return path.split('/').pop() ?? path;
}

export interface AttachPlan {
  message: string;
  cardId?: string;
  attach?: boolean;
  focus?: boolean;
}

// Where a file clicked in the explorer goes: the context-target card, else the focused card,
// else the first card waiting in Tasks (which then becomes focused).
export function planAttach(
  cards: readonly Card[],
  contextTargetCardId: string | null,
  focusedCardId: string | null,
  path: string,
): AttachPlan {
  const chosenId = contextTargetCardId ?? focusedCardId;
  const card =
    chosenId !== null
      ? cards.find((candidate) => candidate.id === chosenId)
      : cards.find((candidate) => candidate.columnId === 'tasks' && candidate.archived !== true);
  if (chosenId === null && !card) return { message: 'Select a task card first, then click a file to attach.' };
  if (!card || card.archived === true) return { message: 'Select an active task card to attach files.' };
  const name = fileName(path);
  const focus = chosenId === null;
  if (card.attachedFiles.includes(path)) return { message: `Already attached: ${name}`, cardId: card.id, focus };
  return { message: `Attached ${name} to "${card.title}"`, cardId: card.id, attach: true, focus };
}
