// Repairs a board read from storage or an import: fills settings missing in older stores, drops
// state that cannot survive a restart (running agents, except those the core still runs or
// still holds the end of) and moves cards out of retired columns.
import { agentIdFromTemplate } from '../agents/presets';
import { PERSISTED_LOG_CAP, truncateLog } from './agentLog';
import { clampParallelLimit, defaultSettings, newProject } from './operations';
import type { BoardState, Card, Project, ProjectSettings } from './types';

type Loose = Record<string, unknown>;

export function isObject(value: unknown): value is Loose {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function normalizeSettings(stored: unknown): ProjectSettings {
  const settings = { ...defaultSettings(), ...(isObject(stored) ? stored : {}) } as Loose;
  if (typeof settings.defaultBranch !== 'string' || settings.defaultBranch.trim() === '') {
    settings.defaultBranch = 'main';
  }
  if (typeof settings.agentCommandTemplate === 'string' && settings.agentCommandTemplate.includes('--bare')) {
    settings.agentCommandTemplate = settings.agentCommandTemplate.replace(/\s*--bare\s*/g, ' ');
  }
  if (typeof settings.selectedAgentId !== 'string' || settings.selectedAgentId.trim() === '') {
    settings.selectedAgentId = agentIdFromTemplate(String(settings.agentCommandTemplate ?? ''));
  }
  const fillWhenMissing: [keyof ProjectSettings, unknown][] = [
    ['usesGit', false],
    ['projectName', ''],
    ['openCodeModel', ''],
    ['notifyOnAgentComplete', true],
    ['autoQueue', true],
    ['autoArchiveMergedPrs', true],
  ];
  for (const [key, value] of fillWhenMissing) {
    if (settings[key] === undefined || settings[key] === null) settings[key] = value;
  }
  const parallel = settings.maxParallelAgents;
  if (typeof parallel === 'number' && Number.isFinite(parallel)) {
    settings.maxParallelAgents = clampParallelLimit(parallel);
  } else {
    delete settings.maxParallelAgents;
  }
  return settings as unknown as ProjectSettings;
}

// Whether a card stored as running still has a run in the core; none do by default.
export type KeepRunning = (card: Card) => boolean;

const noRunKept: KeepRunning = () => false;

export function normalizeCard(stored: Loose, keepRunning: KeepRunning = noRunKept): Card {
  const card = { ...stored };
  if (!Array.isArray(card.attachedFiles)) card.attachedFiles = [];
  if (card.agentStatus === 'running' && !keepRunning(card as unknown as Card)) card.agentStatus = 'idle';
  card.agentLog = truncateLog(typeof card.agentLog === 'string' ? card.agentLog : '', PERSISTED_LOG_CAP);
  if (card.columnId === 'backlog' || card.columnId === 'todo') card.columnId = 'tasks';
  if (card.queued === true && card.columnId !== 'tasks') card.queued = false;
  return card as unknown as Card;
}

function normalizeCards(stored: unknown, keepRunning: KeepRunning): Card[] {
  return Array.isArray(stored) ? stored.filter(isObject).map((card) => normalizeCard(card, keepRunning)) : [];
}

function normalizeProject(stored: Loose, keepRunning: KeepRunning = noRunKept): Project {
  return {
    ...stored,
    settings: normalizeSettings(stored.settings),
    cards: normalizeCards(stored.cards, keepRunning),
  } as Project;
}

// The loaded state's fields replace the initial ones. A board saved before projects existed (one
// top-level `settings` and `cards`) becomes a single project.
export function mergeLoadedState(initial: BoardState, loaded: unknown, newId: string, now: number): BoardState {
  if (!isObject(loaded)) return initial;
  const merged = { ...initial, ...loaded } as BoardState & Loose;
  if (Array.isArray(loaded.projects) && loaded.projects.length > 0) return merged;
  if (Array.isArray(loaded.cards) || isObject(loaded.settings)) {
    const project = newProject(newId, { ...defaultSettings(), ...(loaded.settings as object) }, now);
    project.cards = Array.isArray(loaded.cards) ? (loaded.cards as Card[]) : [];
    return { ...merged, projects: [project], activeProjectId: newId };
  }
  return { ...merged, projects: initial.projects };
}

export function normalizeBoard(
  state: BoardState,
  fallbackProject: () => Project,
  keepRunning: KeepRunning = noRunKept,
): BoardState {
  try {
    const stored = Array.isArray(state.projects) ? (state.projects as unknown[]).filter(isObject) : [];
    const projects = stored.length > 0 ? stored.map((project) => normalizeProject(project, keepRunning)) : [fallbackProject()];
    const activeProjectId = projects.some((project) => project.id === state.activeProjectId)
      ? state.activeProjectId
      : (projects[0]?.id ?? null);
    return { ...state, projects, activeProjectId };
  } catch (error) {
    console.error('Failed to normalise the board:', error);
    return state;
  }
}

// What an import keeps of a project: new identity, repaired settings and cards.
export function normalizeImportedProject(stored: Loose, newId: string, now: number): Project {
  return { ...normalizeProject(stored), id: newId, updatedAt: now };
}
