// The board export file and the reading of one back. Importing only ever adds projects, each
// with a new id, so importing the same file twice gives two copies rather than a silent merge.
import { isObject, normalizeImportedProject } from './normalize';
import type { BoardState, Project } from './types';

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
  return { ok: true, projects: kept.map((project) => normalizeImportedProject(project, newId(), now)) };
}

export function countLabel(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}
