// The board export file and the reading of one back. Every project, card, template and race
// group read gets a new id, so importing the same file twice gives two copies unless the person
// chooses to merge a project into the one already on the board for the same folder, and no
// imported card can be taken for one already on the board.
import { isObject, normalizeImportedProject } from './normalize';
import type { BoardState, Card, CardTemplate, Project } from './types';

export const IMPORTED_WITHOUT_WORKTREE = 'Imported without its worktree — start it again to continue';

export const EXPORT_KIND = 'zarn-board-export';
export const EXPORT_VERSION = 1;

export function exportBoardText(state: BoardState, now: Date): string {
  const projects = state.projects.map((project) => ({
    ...project,
    cards: project.cards.map((card) => ({ ...card, agentLog: '' })),
  }));
  return JSON.stringify(
    { kind: EXPORT_KIND, version: EXPORT_VERSION, exportedAt: now.toISOString(), projects },
    null,
    2,
  );
}

export function exportFileName(now: Date): string {
  return `zarn-board-${now.toISOString().slice(0, 10)}.json`;
}

export type ImportResult = { ok: true; projects: Project[] } | { ok: false; message: string };

export function parseBoardExport(text: string, newId: () => string, now: number): ImportResult {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, message: 'Not a valid JSON file.' };
  }
  if (!isObject(parsed) || parsed.kind !== EXPORT_KIND || !Array.isArray(parsed.projects)) {
    return { ok: false, message: 'Not a Zarn board export (missing zarn-board-export marker).' };
  }
  const kept = parsed.projects.filter(
    (project): project is Record<string, unknown> =>
      isObject(project) && typeof project.id === 'string' && Array.isArray(project.cards),
  );
  if (kept.length === 0) return { ok: false, message: 'The export contains no projects.' };
  const reidentify = freshIdentities(newId);
  return { ok: true, projects: kept.map((project) => reidentify(normalizeImportedProject(project, newId(), now))) };
}

// A card's branch is "zarn/" + its id and its worktree "zarn-worktrees/" + its id: under a new id
// these name the original card's work, which a copy must never merge, discard or run in.
const FIELDS_NAMING_THE_OLD_WORKTREE = ['branchName', 'worktreePath', 'agentWorkspacePath', 'terminalSessionId'] as const;

// What a card knew of its work in the old worktree: counts, changes, a follow-up waiting for it, a
// place in the queue or in a race. Without the worktree none of it holds.
const FIELDS_OF_THE_OLD_WORK = [
  'diffStats',
  'diffStatsRefreshedAt',
  'agentHasChanges',
  'pendingFollowUp',
  'queued',
  'queuedAt',
  'raceGroupId',
] as const;

// A card that had a worktree and was not done comes back in Tasks, to be started again: in In
// Progress or In Review it would offer a review and a merge of a branch that is not there.
function withoutOldWork(card: Card, stored: Card): Card {
  const hadWork = stored.branchName !== undefined || stored.worktreePath !== undefined;
  if (!hadWork || stored.columnId === 'done') return card;
  const moved: Card = { ...card, columnId: 'tasks', agentStatus: 'idle', importedWithoutWorktree: true };
  for (const field of FIELDS_OF_THE_OLD_WORK) delete moved[field];
  return moved;
}

// Gives cards and templates new ids; the cards of one race keep one group between them, under a
// new group id shared across the whole import.
function freshIdentities(newId: () => string): (project: Project) => Project {
  const raceGroups = new Map<string, string>();
  const raceGroupFor = (old: string): string => {
    const known = raceGroups.get(old);
    if (known !== undefined) return known;
    const fresh = newId();
    raceGroups.set(old, fresh);
    return fresh;
  };
  const card = (stored: Card): Card => {
    const fresh: Card = { ...stored, id: newId() };
    for (const field of FIELDS_NAMING_THE_OLD_WORKTREE) delete fresh[field];
    if (typeof stored.raceGroupId === 'string') fresh.raceGroupId = raceGroupFor(stored.raceGroupId);
    else delete fresh.raceGroupId;
    return withoutOldWork(fresh, stored);
  };
  const template = (stored: CardTemplate): CardTemplate => ({ ...stored, id: newId() });
  return (project) => {
    const templates = project.settings.cardTemplates;
    return {
      ...project,
      settings: Array.isArray(templates)
        ? { ...project.settings, cardTemplates: templates.filter(isObject).map((t) => template(t as unknown as CardTemplate)) }
        : project.settings,
      cards: project.cards.map(card),
    };
  };
}

// Projects are the same when they name the same folder.
function folderKey(project: Project): string {
  return project.settings.projectPath.trim().replace(/\/+$/, '');
}

// For each imported project, the project already on the board for the same folder, if any.
export function projectsAlreadyOnBoard(board: readonly Project[], imported: readonly Project[]): Map<string, Project> {
  const byFolder = new Map(board.filter((project) => folderKey(project) !== '').map((project) => [folderKey(project), project]));
  const found = new Map<string, Project>();
  for (const project of imported) {
    const existing = byFolder.get(folderKey(project));
    if (existing !== undefined) found.set(project.id, existing);
  }
  return found;
}

// The imported project's cards join the existing project, except those already there (the same
// title and description); its templates join under names the project does not use yet.
export function mergeIntoProject(existing: Project, imported: Project, now: number): Project {
  const sameCard = (a: Card, b: Card) => a.title === b.title && a.description === b.description;
  const cards = imported.cards.filter((card) => !existing.cards.some((known) => sameCard(known, card)));
  const knownNames = new Set((existing.settings.cardTemplates ?? []).map((template) => template.name));
  const templates = (imported.settings.cardTemplates ?? []).filter((template) => !knownNames.has(template.name));
  return {
    ...existing,
    updatedAt: now,
    cards: [...existing.cards, ...cards],
    settings:
      templates.length === 0
        ? existing.settings
        : { ...existing.settings, cardTemplates: [...(existing.settings.cardTemplates ?? []), ...templates] },
  };
}

export function alreadyOnBoardQuestion(names: readonly string[]): string {
  const quoted = names.map((name) => `"${name}"`).join(', ');
  return names.length === 1
    ? `${quoted} is already on the board. Add it again as a new project, or merge its cards into the one there?`
    : `${quoted} are already on the board. Add them again as new projects, or merge their cards into the ones there?`;
}

export function importSummary(added: number, merged: number): string {
  if (merged === 0) return `Imported ${countLabel(added, 'project')}.`;
  const mergedText = `merged ${countLabel(merged, 'project')} into the board`;
  return added === 0 ? `Imported and ${mergedText}.` : `Imported ${countLabel(added, 'project')} and ${mergedText}.`;
}

export function countLabel(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}
