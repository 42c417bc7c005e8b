// Starting a card's agent: the checks before a start (preflight), the start itself (a headless run
// in the card's worktree, or a place in the queue when every slot is busy), and the restarts of a
// reviewed card (a follow-up, Run again). A start the core refuses is reported once, by whoever
// asked for it: the button's notice, the review dialog, or the banner for a start of the queue's.
// A start the core refused because the card's run already goes (another page started it at the
// same moment) is no failure: the card shows that run.
import * as ops from '../board/operations';
import type { BoardState, Card, ProjectSettings } from '../board/types';
import { worktreeSetupArgs } from '../board/worktreeSetup';
import { installedBinaries, type createCliStore } from '../agents/cliStore';
import { CUSTOM_AGENT_ID, customBinary, findPreset } from '../agents/presets';
import { effectiveAgentId, resolveAgent, type ResolvedAgent } from '../agents/resolve';
import { callCore } from '../bridge/commands';
import { errorMessage } from '../util/errorMessage';
import type { BannerStore } from './banner';
import { findCard, findCardProject, type BoardHandle } from './boardAccess';
import { runsInCore } from './catchUp';
import { queuedNotice, type Slots } from './queue';
import { buildAgentPrompt, buildCommandLine, rewriteAttachedFiles, taskText } from './text';
import type { CardTransitions } from './transitions';

export interface StartResult {
  started: boolean;
  queued: boolean;
  error?: string;
}

const started: StartResult = { started: true, queued: false };
const queued: StartResult = { started: false, queued: true };
export const failed = (error: string): StartResult => ({ started: false, queued: false, error });

export type CliHandle = ReturnType<typeof createCliStore>;

export function preflight(card: Card, settings: ProjectSettings, installed: ReadonlySet<string>): string | null {
  if (settings.projectPath.trim() === '') return 'Set a project folder in Settings before running agents.';
  if (settings.usesGit && settings.defaultBranch.trim() === '') {
    return 'Set a default Git branch in Settings before running agents.';
  }
  const agent = resolveAgent(card, settings);
  if (agent.agentId === CUSTOM_AGENT_ID) {
    return customBinary(agent.template.trim()) === '' ? 'Custom agent command is empty. Update it in Settings.' : null;
  }
  if (!installed.has(agent.binary)) {
    return `${agent.name} is not installed or not on PATH. Install it, click Scan in Settings, then select it as your default agent.`;
  }
  return null;
}

// What the core needs to run the card's agent in `workspace`, headless or in a terminal.
export function launchArgs(
  card: Card,
  settings: ProjectSettings,
  agent: ResolvedAgent,
  workspace: string,
  followUp: string,
) {
  const files = rewriteAttachedFiles(card.attachedFiles, settings.projectPath, workspace);
  const agentPrompt = buildAgentPrompt({
    attachedFiles: agent.template.includes('{{files}}') ? [] : files,
    taskText: taskText(card),
    workspace,
    usesGit: settings.usesGit,
    ...(followUp === ''
      ? {}
      : { followUp: { earlier: (card.followUps ?? []).map((entry) => entry.text), current: followUp } }),
  });
  return {
    projectPath: settings.projectPath,
    baseBranch: ops.baseBranchOf(settings),
    agentCommand: buildCommandLine(agent.template, files, workspace),
    agentPrompt,
    agentBinary: agent.binary,
    ...worktreeSetupArgs(settings),
  };
}

// Where a card's agent works: its own worktree, or the project folder itself without git.
export function workspacePaths(settings: ProjectSettings, cardId: string) {
  return settings.usesGit
    ? callCore('resolve_workspace_paths_command', { projectPath: settings.projectPath, cardId })
    : Promise.resolve({ worktree_path: settings.projectPath, agent_workspace: settings.projectPath });
}

export interface StartDeps {
  board: BoardHandle;
  cli: CliHandle;
  banner: BannerStore;
  transitions: CardTransitions;
  slots: Slots;
  // The project each run belongs to, so that its end is handled even when the card has gone.
  runProject: Map<string, string>;
  // Hands the output gathered so far to the log store.
  flushOutput: () => void;
  now: () => number;
}

export function createStarter(deps: StartDeps) {
  const { board, cli, banner, transitions, slots, runProject, now } = deps;
  const state = (): BoardState => board.store.getState();

  async function ensureCliScanned(): Promise<void> {
    const { hasScanned, scanning } = cli.store.getState();
    if (!hasScanned && !scanning) await cli.refresh();
  }

  const installed = () => installedBinaries(cli.store.getState());

  // Builds and sends the headless run of a card already in "in-progress". Throws the message
  // that sends it back to Tasks.
  async function headlessStart(cardId: string): Promise<void> {
    await ensureCliScanned();
    const card = findCard(state(), cardId);
    const project = findCardProject(state(), cardId);
    if (!card || !project) throw 'This task no longer exists.';
    const settings = project.settings;
    const refused = preflight(card, settings, installed());
    if (refused) throw refused;
    if (settings.projectPath.trim() === '') throw 'Set a project path in Settings before running agents.';
    if (settings.usesGit && settings.defaultBranch.trim() === '') {
      throw 'Set a default branch in Settings before running agents.';
    }
    const requestedAgent = effectiveAgentId(card, settings);
    if (requestedAgent !== CUSTOM_AGENT_ID && !findPreset(requestedAgent)) {
      throw 'Select a valid agent in Settings before running agents.';
    }
    const agent = resolveAgent(card, settings);
    await callCore('validate_project_path', { projectPath: settings.projectPath });

    const startedAt = now();
    transitions.runBegun(cardId, startedAt);
    runProject.set(cardId, project.id);

    const branchName = ops.newBranchName(cardId);
    const paths = await workspacePaths(settings, cardId);
    const followUp = card.pendingFollowUp?.trim() ?? '';
    const launch = launchArgs(card, settings, agent, paths.agent_workspace, followUp);
    await callCore('execute_agent_task', {
      cardId,
      branchName,
      startedAt,
      ...launch,
      idleTimeoutSeconds: ops.idleStopMinutes(settings) * 60,
    });

    transitions.launched(
      findCard(state(), cardId) ?? card,
      {
        branchName,
        worktreePath: paths.worktree_path,
        agentWorkspacePath: paths.agent_workspace,
        confinedNetwork: launch.sandbox?.network,
      },
      followUp,
      startedAt,
    );
  }

  // Start, or queue when every slot is busy. `card` may be a modified copy (Run again,
  // follow-ups); the board's own card is what gets changed.
  async function startCard(card: Card): Promise<StartResult> {
    await ensureCliScanned();
    const project = findCardProject(state(), card.id);
    if (!project) return failed('This task no longer exists.');
    const refused = preflight(card, project.settings, installed());
    if (refused) return failed(refused);

    if (slots.mustQueue(project, card)) {
      const current = findCard(state(), card.id);
      transitions.queue(card.id, current?.queuedAt ?? card.queuedAt ?? now());
      return queued;
    }

    // A card sent back from review that cannot start again stays in review as it was.
    const before = findCard(state(), card.id);
    transitions.beginStart(card.id);
    if (state().activeProjectId === project.id) board.actions.focusTask(card.id);
    slots.starting.add(card.id);
    try {
      await headlessStart(card.id);
      return started;
    } catch (error) {
      // Set once the core is asked to run it: its answer came after every line the start printed.
      const askedCore = runProject.delete(card.id);
      const other = (await runsInCore())?.find((run) => run.card_id === card.id && !run.outcome);
      if (other) {
        runProject.set(card.id, project.id);
        transitions.runningElsewhere(card.id, other.started_at, other.log_tail);
        return started;
      }
      if (askedCore) deps.flushOutput();
      transitions.startRefused(card.id, before, askedCore ? errorMessage(error) : undefined);
      return failed(errorMessage(error));
    } finally {
      slots.starting.delete(card.id);
    }
  }

  async function sendFollowUp(cardId: string, text: string): Promise<StartResult> {
    const trimmed = text.trim();
    if (trimmed === '') return failed('Enter a follow-up instruction.');
    transitions.edit(cardId, { pendingFollowUp: trimmed, agentHasChanges: undefined });
    const card = findCard(state(), cardId);
    if (!card) return failed('This task no longer exists.');
    const result = await startCard({ ...card, columnId: 'tasks', agentStatus: 'idle', queued: false });
    if (!result.started && !result.queued) transitions.edit(cardId, { pendingFollowUp: undefined });
    return result;
  }

  // Clears the way for a fresh run; the caller shows an error as the workspace error and a
  // queued result as the returned notice.
  async function runAgain(cardId: string): Promise<StartResult & { notice?: string }> {
    banner.clear();
    transitions.edit(cardId, { queued: false, queuedAt: undefined, agentHasChanges: undefined });
    const card = findCard(state(), cardId);
    if (!card) return failed('This task no longer exists.');
    const result = await startCard({ ...card, columnId: 'tasks', agentStatus: 'idle', queued: false });
    return result.queued ? { ...result, notice: queuedNotice(card.title) } : result;
  }

  return { startCard, sendFollowUp, runAgain };
}
