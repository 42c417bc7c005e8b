// Races: two agents attempt the same task as two cards sharing a `raceGroupId`. When one of them
// is merged or turned into a pull request the others are settled: stopped, discarded, archived.
import type { AgentLogStore } from '../board/agentLog';
import type { Card } from '../board/types';
import { hasWorkspace } from '../board/operations';
import { AGENT_PRESETS } from '../agents/presets';
import { callCore } from '../bridge/commands';
import { findCard, findCardProject, type BoardHandle } from './boardAccess';
import type { Engine } from './engine';
import { createTransitions } from './transitions';
import { discardWorktree } from './worktree';

export interface RaceVariant {
  agentId: string;
  claudeModel?: string;
  label: string;
}

// For each installed preset, in preset order: the preset, and for Claude its two model variants.
export function raceVariants(installed: ReadonlySet<string>): RaceVariant[] {
  return AGENT_PRESETS.filter((preset) => installed.has(preset.binary)).flatMap((preset): RaceVariant[] =>
    preset.id === 'claude'
      ? [
          { agentId: preset.id, label: preset.name },
          { agentId: preset.id, claudeModel: 'sonnet', label: `${preset.name} · Sonnet` },
          { agentId: preset.id, claudeModel: 'opus', label: `${preset.name} · Opus` },
        ]
      : [{ agentId: preset.id, label: preset.name }],
  );
}

export function canStartRace(card: Card): boolean {
  return card.columnId === 'tasks' && card.queued !== true && card.archived !== true && card.raceGroupId === undefined;
}

export function racePartner(cards: readonly Card[], card: Card): Card | undefined {
  if (card.raceGroupId === undefined) return undefined;
  return cards.find((other) => other.id !== card.id && other.raceGroupId === card.raceGroupId);
}

export function partnerStatus(partner: Card): string {
  if (partner.agentStatus === 'running') return 'agent running';
  if (partner.queued === true) return 'queued';
  const byColumn = {
    tasks: 'waiting to start',
    'in-progress': 'stopped before review',
    'in-review': 'ready to compare',
    done: 'done',
  } as const;
  return byColumn[partner.columnId];
}

export function createRaces(deps: {
  board: BoardHandle;
  engine: Pick<Engine, 'startCard'>;
  logs: AgentLogStore;
  newId?: () => string;
  now?: () => number;
}) {
  const { board, engine, logs } = deps;
  const newId = deps.newId ?? (() => crypto.randomUUID());
  const now = deps.now ?? Date.now;
  const transitions = createTransitions(board, logs, now);
  const state = () => board.store.getState();

  // Returns the board's message on success, or the error.
  async function startRace(cardId: string, variant: RaceVariant): Promise<{ message?: string; error?: string }> {
    const original = findCard(state(), cardId);
    if (!original || !canStartRace(original)) return { error: 'This task cannot be raced.' };
    const raceGroupId = newId();
    transitions.edit(cardId, { raceGroupId });
    const cloneId = board.actions.addCard({
      title: `${original.title} · B`,
      description: original.description,
      attachedFiles: [...original.attachedFiles],
      ...(original.devServerUrl === undefined ? {} : { devServerUrl: original.devServerUrl }),
      agentId: variant.agentId,
      ...(variant.claudeModel === undefined ? {} : { claudeModel: variant.claudeModel }),
      raceGroupId,
    });
    // The clone goes as a deleted card does, which frees the original from the race.
    const abandon = () => {
      const clone = findCard(state(), cloneId);
      if (clone) transitions.deleted(clone);
      else transitions.edit(cardId, { raceGroupId: undefined });
    };

    const first = await engine.startCard({ ...(findCard(state(), cardId) ?? original), raceGroupId });
    if (first.error !== undefined) {
      abandon();
      return { error: first.error };
    }
    const clone = findCard(state(), cloneId);
    const second = clone
      ? await engine.startCard(clone)
      : { started: false, queued: false, error: 'Race clone disappeared before it could start.' };
    if (second.error !== undefined) {
      abandon();
      return { error: `Variant B failed to start: ${second.error} (variant A is running as a normal task).` };
    }
    return {
      message: `Race started — two agents are attempting "${original.title}". Merge the better result when both reach Review.`,
    };
  }

  // After `winnerId` was merged or turned into a pull request. Clean-up failures are ignored:
  // the other attempts are settled regardless. Returns "" when there was nothing to settle.
  async function settleRace(winnerId: string): Promise<string> {
    const winner = findCard(state(), winnerId);
    const project = findCardProject(state(), winnerId);
    if (!winner || !project || winner.raceGroupId === undefined) return '';
    const others = project.cards.filter((card) => card.id !== winnerId && card.raceGroupId === winner.raceGroupId);
    const ignore = () => undefined;
    for (const other of others) {
      if (other.agentStatus === 'running') await callCore('cancel_agent_task', { cardId: other.id }).catch(ignore);
      await callCore('close_card_pty', { cardId: other.id }).catch(ignore);
      if (project.settings.usesGit && hasWorkspace(other)) {
        // Stale-worktree clean-up removes what is left behind.
        await discardWorktree(other, project.settings).catch(ignore);
      }
      transitions.raceLost(other.id);
    }
    transitions.raceWon(winnerId);
    const count = others.length;
    return count === 0 ? '' : `Race settled — ${count} other attempt${count === 1 ? '' : 's'} discarded and archived.`;
  }

  return { startRace, settleRace };
}
