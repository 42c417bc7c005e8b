import { describe, expect, it } from 'vitest';
import * as ops from './operations';
import type { BoardState } from './types';

function boardWithCards(): { state: BoardState; ids: string[] } {
  let state = ops.initialBoardState('p1', 0);
  const ids = ['a', 'b', 'c'];
  for (const id of ids) state = ops.addCard(state, { title: id, description: '', attachedFiles: [] }, id, 1);
  return { state, ids };
}

describe('card operations', () => {
  it('adds cards in "tasks", idle, with an empty log, whatever the caller passed', () => {
    const state = ops.addCard(
      ops.initialBoardState('p1', 0),
      { title: 'T', description: '', attachedFiles: [], columnId: 'done', agentStatus: 'running', agentLog: 'x' },
      'card',
      42,
    );
    expect(ops.getCard(state, 'card')).toMatchObject({ columnId: 'tasks', agentStatus: 'idle', agentLog: '' });
    expect(state.projects[0]?.updatedAt).toBe(42);
  });

  it('removes a field given as undefined rather than storing it', () => {
    let { state } = boardWithCards();
    state = ops.updateCard(state, 'a', { prUrl: 'https://x/pr/1', devServerUrl: 'http://localhost:3000' }, 2);
    state = ops.updateCard(state, 'a', { prUrl: undefined }, 3);
    const card = ops.getCard(state, 'a');
    expect(card && 'prUrl' in card).toBe(false);
    expect(card?.devServerUrl).toBe('http://localhost:3000');
  });

  it('un-archives a card moved out of done and un-queues one moved out of tasks', () => {
    let { state } = boardWithCards();
    state = ops.moveCard(state, 'a', 'done', 2);
    state = ops.archiveCard(state, 'a', 3);
    expect(ops.getCard(state, 'a')).toMatchObject({ archived: true, archivedAt: 3 });
    state = ops.moveCard(state, 'a', 'in-review', 4);
    expect(ops.getCard(state, 'a')).not.toHaveProperty('archived');
    expect(ops.getCard(state, 'a')).not.toHaveProperty('archivedAt');

    state = ops.updateCard(state, 'b', { queued: true, queuedAt: 5 }, 5);
    state = ops.moveCard(state, 'b', 'in-progress', 6);
    expect(ops.getCard(state, 'b')?.queued).toBe(false);
    expect(ops.getCard(state, 'b')).not.toHaveProperty('queuedAt');
  });

  it('archives only done cards, all with one time, and restores without a column check', () => {
    let { state } = boardWithCards();
    state = ops.moveCard(state, 'a', 'done', 2);
    state = ops.moveCard(state, 'b', 'done', 2);
    expect(ops.archiveCard(state, 'c', 3)).toBe(state);
    state = ops.archiveAllDone(state, 7);
    expect(ops.activeCards(state).map((card) => card.archivedAt)).toEqual([7, 7, undefined]);
    state = ops.restoreCard(state, 'a', 8);
    expect(ops.getCard(state, 'a')).not.toHaveProperty('archived');
  });

  it('clears selections that named a removed card', () => {
    let { state } = boardWithCards();
    state = ops.focusTask(state, 'b');
    state = ops.removeCard(state, 'b', 2);
    expect([state.focusedCardId, state.contextTargetCardId]).toEqual([null, null]);
    expect(ops.activeCards(state).map((card) => card.id)).toEqual(['a', 'c']);
  });

  it('attaches each file once, in order', () => {
    let { state } = boardWithCards();
    for (const path of ['/p/x', '/p/y', '/p/x']) state = ops.attachFileToCard(state, 'a', path, 2);
    expect(ops.getCard(state, 'a')?.attachedFiles).toEqual(['/p/x', '/p/y']);
  });

  it('changes nothing without an active project', () => {
    const empty = ops.removeProject(ops.initialBoardState('p1', 0), 'p1');
    expect(empty.activeProjectId).toBeNull();
    expect(ops.addCard(empty, { title: 't', description: '', attachedFiles: [] }, 'x', 1)).toBe(empty);
    expect(ops.updateSettings(empty, { projectName: 'n' }, 1)).toBe(empty);
    expect(ops.activeSettings(empty)).toEqual(ops.defaultSettings());
    expect(ops.activeMainView(empty)).toBe('board');
  });
});

describe('projects', () => {
  it('activates the first remaining project when the active one is removed', () => {
    let state = ops.initialBoardState('p1', 0);
    state = ops.addProject(state, ops.defaultSettings(), 'p2', 1);
    state = ops.addProject(state, ops.defaultSettings(), 'p3', 1);
    expect(state.activeProjectId).toBe('p3');
    state = ops.focusTask(state, 'card');
    state = ops.removeProject(state, 'p3');
    expect(state.activeProjectId).toBe('p1');
    expect(state.focusedCardId).toBeNull();
    expect(ops.switchProject(state, 'nope')).toBe(state);
  });

  it('imports projects after the existing ones and activates the first', () => {
    const state = ops.initialBoardState('p1', 0);
    const imported = ops.importProjects(state, [ops.newProject('i1', ops.defaultSettings(), 1), ops.newProject('i2', ops.defaultSettings(), 1)]);
    expect(imported.projects.map((project) => project.id)).toEqual(['p1', 'i1', 'i2']);
    expect(imported.activeProjectId).toBe('i1');
  });
});

describe('derived values', () => {
  it.each([
    [undefined, 5],
    [9, 5],
    [0, 1],
    [2.4, 2],
    [Number.NaN, 5],
  ])('maxParallelAgents %s gives a parallel limit of %s', (stored, limit) => {
    const settings = { ...ops.defaultSettings(), maxParallelAgents: stored };
    expect(ops.parallelLimit(settings)).toBe(limit);
  });

  it.each([
    ['Named', '/home/ann/app', 'Named'],
    ['', '/home/ann/app/', 'app'],
    ['  ', '', 'Untitled project'],
  ])('name %j and path %j show as %j', (projectName, projectPath, shown) => {
    expect(ops.projectDisplayName({ ...ops.defaultSettings(), projectName, projectPath })).toBe(shown);
  });

  it('counts only running cards in progress', () => {
    let { state } = boardWithCards();
    state = ops.moveCard(state, 'a', 'in-progress', 1);
    state = ops.updateCard(state, 'a', { agentStatus: 'running' }, 1);
    state = ops.updateCard(state, 'b', { agentStatus: 'running' }, 1);
    expect(ops.runningCount(state)).toBe(1);
  });
});
