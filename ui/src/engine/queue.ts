// The queue: cards wait in Tasks when every parallel slot of their project is busy, and start in
// the order they were queued as slots free up. A slot is held by a running card, and on this page
// also by a card whose start is under way (past the limit check, not running yet) or that the
// queue is starting, so that two starts clicked in quick succession, or two runs ending together,
// cannot both take the last slot.
import * as ops from '../board/operations';
import type { BoardState, Card, Project } from '../board/types';
import type { BannerStore } from './banner';
import { findCard } from './boardAccess';
import type { StartResult } from './start';

export function queuedNotice(title: string): string {
  return `"${title}" queued — will start automatically when a zarn opens.`;
}

// Cards waiting in line in one project, oldest `queuedAt` first; equal times keep board order.
export function queueOrder(project: Project | undefined): Card[] {
  const waiting = (project?.cards ?? []).filter(
    (card) => card.columnId === 'tasks' && card.archived !== true && card.queued === true,
  );
  return waiting
    .map((card, index) => ({ card, index }))
    .sort((a, b) => (a.card.queuedAt ?? 0) - (b.card.queuedAt ?? 0) || a.index - b.index)
    .map(({ card }) => card);
}

export function queuePosition(project: Project | undefined, cardId: string): number {
  return queueOrder(project).findIndex((card) => card.id === cardId) + 1;
}

const isRunning = (card: Card) => card.columnId === 'in-progress' && card.agentStatus === 'running';

export function createSlots() {
  // Cards past the limit check whose run has not begun yet.
  const starting = new Set<string>();
  // Cards whose start the queue has begun.
  const dequeueing = new Set<string>();

  // Slots of the project in use, not counting `except` (the card asking for one).
  function taken(project: Project, except?: string): number {
    return project.cards.filter(
      (card) =>
        isRunning(card) || (card.id !== except && (starting.has(card.id) || dequeueing.has(card.id))),
    ).length;
  }

  return {
    taken,
    // Whether a start of this card must wait in line instead.
    mustQueue(project: Project, card: Card): boolean {
      const queueOn = project.settings.autoQueue !== false;
      return queueOn && card.columnId === 'tasks' && taken(project, card.id) >= ops.parallelLimit(project.settings);
    },
    isFree: (project: Project) => taken(project) < ops.parallelLimit(project.settings),
    starting,
    dequeueing,
  };
}

export type Slots = ReturnType<typeof createSlots>;

export interface QueueDeps {
  state: () => BoardState;
  slots: Slots;
  banner: BannerStore;
  startCard: (card: Card) => Promise<StartResult>;
}

// Dequeue: starts the oldest queued card of a project when a slot is free. Cards the queue is
// already starting hold their slot: two runs ending together must not start one card twice.
export function createDequeue({ state, slots, banner, startCard }: QueueDeps) {
  return async function dequeue(projectId: string | null = state().activeProjectId): Promise<void> {
    const project = state().projects.find((candidate) => candidate.id === projectId);
    if (!project || project.settings.autoQueue === false) return;
    if (!slots.isFree(project)) return;
    const next = queueOrder(project).find((card) => card.agentStatus !== 'running' && !slots.dequeueing.has(card.id));
    if (!next) return;
    slots.dequeueing.add(next.id);
    try {
      const result = await startCard(next);
      // A refused preflight keeps the card at the head of the line, silently; a start the core
      // refused took it out of the line, and nobody else shows why.
      if (result.error !== undefined && findCard(state(), next.id)?.queued !== true) {
        banner.setBanner(result.error, 'error');
      }
    } finally {
      slots.dequeueing.delete(next.id);
    }
  };
}
