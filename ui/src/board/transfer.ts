// The board export file and the reading of one back. Importing only ever adds projects, and
// every project, card, template and race group in them gets a new id, so importing the same file
// twice gives two copies rather than a silent merge, and no imported card can be taken for one
// already on the board.
import { isObject, normalizeImportedProject } from './normalize';
import type { BoardState, Card, CardTemplate, Project } from './types';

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
    return fresh;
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

export function countLabel(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}
