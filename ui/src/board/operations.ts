// Every change to the board, as a plain function from one state to the next. Card and settings
// operations act on the active project and return the state unchanged when there is none.
// Nothing here persists or reads the clock: callers pass `now` and new ids.
import { CLAUDE_TEMPLATE } from '../agents/presets';
import type {
  BoardState,
  Card,
  CardPatch,
  ColumnId,
  MainView,
  NewCard,
  Project,
  ProjectSettings,
  SettingsPatch,
  SidebarTab,
} from './types';

export const DEFAULT_PARALLEL_LIMIT = 5;

export function defaultSettings(): ProjectSettings {
  return {
    projectName: '',
    projectPath: '',
    defaultBranch: 'main',
    selectedAgentId: 'claude',
    agentCommandTemplate: CLAUDE_TEMPLATE,
    openCodeModel: '',
    usesGit: false,
    notifyOnAgentComplete: true,
    autoQueue: true,
    autoArchiveMergedPrs: true,
  };
}

export function newProject(id: string, settings: ProjectSettings, now: number): Project {
  return { id, settings, cards: [], updatedAt: now };
}

export function initialBoardState(projectId: string, now: number): BoardState {
  return {
    projects: [newProject(projectId, defaultSettings(), now)],
    activeProjectId: projectId,
    contextTargetCardId: null,
    focusedCardId: null,
    leftSidebarTab: 'tasks',
    fileExplorerRevision: 0,
    boardSearch: '',
    boardFilterWaiting: false,
  };
}

// Merges a patch in which a key given as undefined removes the field.
export function applyPatch<T extends object>(target: T, patch: { [K in keyof T]?: T[K] | undefined }): T {
  const result = { ...target } as Record<string, unknown>;
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete result[key];
    else result[key] = value;
  }
  return result as T;
}

// --- derived values -------------------------------------------------------------------------

export function activeProject(state: BoardState): Project | undefined {
  return state.projects.find((project) => project.id === state.activeProjectId);
}

export function activeCards(state: BoardState): Card[] {
  return activeProject(state)?.cards ?? [];
}

export function activeSettings(state: BoardState): ProjectSettings {
  return activeProject(state)?.settings ?? defaultSettings();
}

export function activeMainView(state: BoardState): MainView {
  return activeProject(state)?.mainView ?? 'board';
}

export function runningCount(state: BoardState): number {
  return activeCards(state).filter((card) => card.columnId === 'in-progress' && card.agentStatus === 'running')
    .length;
}

export const DEFAULT_IDLE_STOP_MINUTES = 15;
export const MAX_IDLE_STOP_MINUTES = 1440;

export function clampIdleStopMinutes(value: number): number {
  return Math.min(MAX_IDLE_STOP_MINUTES, Math.max(0, Math.round(value)));
}

export function idleStopMinutes(settings: ProjectSettings): number {
  const stored = settings.idleStopMinutes;
  if (typeof stored !== 'number' || !Number.isFinite(stored)) return DEFAULT_IDLE_STOP_MINUTES;
  return clampIdleStopMinutes(stored);
}

export function clampParallelLimit(value: number): number {
  return Math.min(DEFAULT_PARALLEL_LIMIT, Math.max(1, Math.round(value)));
}

export function parallelLimit(settings: ProjectSettings): number {
  const stored = settings.maxParallelAgents;
  if (typeof stored !== 'number' || !Number.isFinite(stored)) return DEFAULT_PARALLEL_LIMIT;
  return clampParallelLimit(stored);
}

// Trailing slashes are ignored, so "/home/ann/app/" shows as "app".
export function lastPathComponent(path: string): string {
  const parts = path.replace(/\/+$/, '').split('/');
  return parts[parts.length - 1] ?? '';
}

export function projectDisplayName(settings: ProjectSettings): string {
  if (settings.projectName.trim() !== '') return settings.projectName;
  return lastPathComponent(settings.projectPath) || 'Untitled project';
}

// --- active project -------------------------------------------------------------------------

function updateActiveProject(
  state: BoardState,
  now: number,
  change: (project: Project) => Project,
): BoardState {
  const active = activeProject(state);
  if (!active) return state;
  return {
    ...state,
    projects: state.projects.map((project) =>
      project === active ? { ...change(project), updatedAt: now } : project,
    ),
  };
}

function updateActiveCard(
  state: BoardState,
  cardId: string,
  now: number,
  change: (card: Card) => Card,
): BoardState {
  if (!activeCards(state).some((card) => card.id === cardId)) return state;
  return updateActiveProject(state, now, (project) => ({
    ...project,
    cards: project.cards.map((card) => (card.id === cardId ? change(card) : card)),
  }));
}

// The branch a card's run creates for it.
export function newBranchName(cardId: string): string {
  return `zarn/${cardId}`;
}

// The branch a card works on: the one recorded, else the one its first run creates.
export function branchNameOf(card: Pick<Card, 'id' | 'branchName'>): string {
  return card.branchName ?? newBranchName(card.id);
}

// Whether a run gave the card a worktree or a branch of its own.
export function hasWorkspace(card: Pick<Card, 'worktreePath' | 'branchName'>): boolean {
  return card.worktreePath !== undefined || card.branchName !== undefined;
}

// The branch every card of the project starts from and is compared with; never blank.
export function baseBranchOf(settings: Pick<ProjectSettings, 'defaultBranch'>): string {
  return settings.defaultBranch.trim() || 'main';
}

export function getCard(state: BoardState, cardId: string): Card | undefined {
  return activeCards(state).find((card) => card.id === cardId);
}

export function addCard(state: BoardState, fields: NewCard, id: string, now: number): BoardState {
  const card: Card = { ...fields, id, columnId: 'tasks', agentLog: '', agentStatus: 'idle' };
  return updateActiveProject(state, now, (project) => ({ ...project, cards: [...project.cards, card] }));
}

export function updateCard(state: BoardState, cardId: string, patch: CardPatch, now: number): BoardState {
  return updateActiveCard(state, cardId, now, (card) => applyPatch(card, patch));
}

export function removeCard(state: BoardState, cardId: string, now: number): BoardState {
  if (!getCard(state, cardId)) return state;
  const next = updateActiveProject(state, now, (project) => ({
    ...project,
    cards: project.cards.filter((card) => card.id !== cardId),
  }));
  return {
    ...next,
    focusedCardId: next.focusedCardId === cardId ? null : next.focusedCardId,
    contextTargetCardId: next.contextTargetCardId === cardId ? null : next.contextTargetCardId,
  };
}

export function moveCard(state: BoardState, cardId: string, columnId: ColumnId, now: number): BoardState {
  return updateActiveCard(state, cardId, now, (card) => {
    const patch: CardPatch = { columnId };
    if (columnId !== 'done') Object.assign(patch, { archived: undefined, archivedAt: undefined });
    if (columnId !== 'tasks') Object.assign(patch, { queued: false, queuedAt: undefined });
    return applyPatch(card, patch);
  });
}

export function updateSettings(state: BoardState, patch: SettingsPatch, now: number): BoardState {
  return updateActiveProject(state, now, (project) => ({
    ...project,
    settings: applyPatch(project.settings, patch),
  }));
}

export function archiveAllDone(state: BoardState, now: number): BoardState {
  const isArchivable = (card: Card) => card.columnId === 'done' && card.archived !== true;
  if (!activeCards(state).some(isArchivable)) return state;
  return updateActiveProject(state, now, (project) => ({
    ...project,
    cards: project.cards.map((card) => (isArchivable(card) ? { ...card, archived: true, archivedAt: now } : card)),
  }));
}

export function archiveCard(state: BoardState, cardId: string, now: number): BoardState {
  const card = getCard(state, cardId);
  if (!card || card.columnId !== 'done' || card.archived === true) return state;
  return updateActiveCard(state, cardId, now, (current) => ({ ...current, archived: true, archivedAt: now }));
}

export function restoreCard(state: BoardState, cardId: string, now: number): BoardState {
  return updateActiveCard(state, cardId, now, (card) =>
    applyPatch(card, { archived: undefined, archivedAt: undefined }),
  );
}

export function attachFileToCard(state: BoardState, cardId: string, path: string, now: number): BoardState {
  const card = getCard(state, cardId);
  if (!card || card.attachedFiles.includes(path)) return state;
  return updateActiveCard(state, cardId, now, (current) => ({
    ...current,
    attachedFiles: [...current.attachedFiles, path],
  }));
}

export function setMainView(state: BoardState, mainView: MainView, now: number): BoardState {
  return updateActiveProject(state, now, (project) => ({ ...project, mainView }));
}

// --- selection and view state ----------------------------------------------------------------

export function focusTask(state: BoardState, cardId: string | null): BoardState {
  return { ...state, focusedCardId: cardId, contextTargetCardId: cardId };
}

export function setContextTargetCardId(state: BoardState, cardId: string | null): BoardState {
  return { ...state, contextTargetCardId: cardId };
}

export function setLeftSidebarTab(state: BoardState, tab: SidebarTab): BoardState {
  return { ...state, leftSidebarTab: tab };
}

export function refreshFileExplorer(state: BoardState): BoardState {
  return { ...state, fileExplorerRevision: state.fileExplorerRevision + 1 };
}

export function setBoardSearch(state: BoardState, boardSearch: string): BoardState {
  return { ...state, boardSearch };
}

export function setBoardFilterWaiting(state: BoardState, boardFilterWaiting: boolean): BoardState {
  return { ...state, boardFilterWaiting };
}

// --- projects --------------------------------------------------------------------------------

const withoutSelection = { focusedCardId: null, contextTargetCardId: null };

export function addProject(state: BoardState, settings: ProjectSettings, id: string, now: number): BoardState {
  return {
    ...state,
    ...withoutSelection,
    projects: [...state.projects, newProject(id, settings, now)],
    activeProjectId: id,
  };
}

export function removeProject(state: BoardState, projectId: string): BoardState {
  if (!state.projects.some((project) => project.id === projectId)) return state;
  const projects = state.projects.filter((project) => project.id !== projectId);
  const activeProjectId =
    state.activeProjectId === projectId ? (projects[0]?.id ?? null) : state.activeProjectId;
  return { ...state, ...withoutSelection, projects, activeProjectId };
}

export function switchProject(state: BoardState, projectId: string): BoardState {
  if (!state.projects.some((project) => project.id === projectId)) return state;
  return { ...state, ...withoutSelection, activeProjectId: projectId };
}

export function importProjects(state: BoardState, projects: Project[]): BoardState {
  if (projects.length === 0) return state;
  return {
    ...state,
    ...withoutSelection,
    projects: [...state.projects, ...projects],
    activeProjectId: projects[0]?.id ?? state.activeProjectId,
  };
}
