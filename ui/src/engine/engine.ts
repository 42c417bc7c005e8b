// The board's engine: starts cards' agents through the core, queues cards when every parallel
// slot is busy, streams output into the AgentLogStore, watches for agents waiting for input and
// reacts to the end of each run. One engine per window, created at start-up; views call its
// operations, and `attach` registers the event listeners for the lifetime of the workspace.
// Everything runs on the page's single event loop; each step reads the card afresh from the board.
import type { AgentLogStore } from '../board/agentLog';
import { setWaitingForInput } from '../board/attention';
import * as ops from '../board/operations';
import type { BoardState, Card, Project, ProjectSettings } from '../board/types';
import type { createCliStore } from '../agents/cliStore';
import { installedBinaries } from '../agents/cliStore';
import { CUSTOM_AGENT_ID, customBinary, findPreset } from '../agents/presets';
import { worktreeSetupArgs } from '../board/worktreeSetup';
import { effectiveAgentId, resolveAgent, type ResolvedAgent } from '../agents/resolve';
import { listen, onReconnect } from '../bridge/index';
import { callCore, type AgentComplete, type AgentOutput, type AgentRun } from '../bridge/commands';
import type { BannerStore } from './banner';
import { cardWriter, findCard, findCardProject, type BoardHandle } from './boardAccess';
import { cardSteps, runEnd, runEndLine } from './lifecycle';
import {
  QUESTION_SILENCE_MS,
  WAITING_PHRASE,
  agentStatusPhrase,
  buildAgentPrompt,
  buildCommandLine,
  isInputPrompt,
  isQuestionLike,
  lastNonEmptyLine,
  rewriteAttachedFiles,
  runUsage,
  taskText,
} from './text';

export interface StartResult {
  started: boolean;
  queued: boolean;
  error?: string;
}

const started: StartResult = { started: true, queued: false };
const queued: StartResult = { started: false, queued: true };
const failed = (error: string): StartResult => ({ started: false, queued: false, error });

export interface Notifier {
  notify(title: string, body: string, cardId: string): void | Promise<void>;
}

export type CliHandle = ReturnType<typeof createCliStore>;

export interface EngineDeps {
  board: BoardHandle;
  logs: AgentLogStore;
  cli: CliHandle;
  banner: BannerStore;
  notifier: Notifier;
  now?: () => number;
  setWaiting?: (cardId: string, waiting: boolean) => void;
}

// Output is gathered this long before it touches the log store, so a chatty agent changes its
// card's log at most ten times a second.
export const OUTPUT_BATCH_MS = 100;
// Beyond this much pending text per card the oldest part is dropped at once: the log store would
// cut it anyway, and a flood must not grow the pending buffer without bound.
const PENDING_TEXT_CAP = 96000;

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function queuedNotice(title: string): string {
  return `"${title}" queued — will start automatically when a zarn opens.`;
}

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

function runningIn(project: Project | undefined): number {
  return (project?.cards ?? []).filter((card) => card.columnId === 'in-progress' && card.agentStatus === 'running')
    .length;
}

const baseBranch = (settings: ProjectSettings) => settings.defaultBranch.trim() || 'main';

export function createEngine(deps: EngineDeps) {
  const { board, logs, cli, banner, notifier } = deps;
  const now = deps.now ?? Date.now;
  const setWaiting = deps.setWaiting ?? setWaitingForInput;
  const cards = cardWriter(board, now);
  const state = (): BoardState => board.store.getState();

  // Cards for which "waiting for your input" was shown during the current wait.
  const notified = new Set<string>();
  // Which project a run belongs to, so its end is handled even when the card has gone.
  const runProject = new Map<string, string>();
  // Cards whose start the queue has begun but which do not count as running yet.
  const dequeueing = new Set<string>();
  // Cards past the limit check whose run has not begun yet: they hold their slot, so that two
  // starts clicked in quick succession cannot both pass a limit of one.
  const starting = new Set<string>();
  const slotsTaken = (project: Project, except?: string): number =>
    runningIn(project) +
    project.cards.filter(
      (card) =>
        card.id !== except &&
        !(card.columnId === 'in-progress' && card.agentStatus === 'running') &&
        (starting.has(card.id) || dequeueing.has(card.id)),
    ).length;
  const questionTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let pending = new Map<string, { chunks: string[]; length: number }>();
  let flushTimer: ReturnType<typeof setTimeout> | null = null;

  async function ensureCliScanned(): Promise<void> {
    const { hasScanned, scanning } = cli.store.getState();
    if (!hasScanned && !scanning) await cli.refresh();
  }

  const installed = () => installedBinaries(cli.store.getState());

  const settingsOf = (cardId: string): ProjectSettings | undefined => findCardProject(state(), cardId)?.settings;

  async function notify(settings: ProjectSettings | undefined, body: string, cardId: string): Promise<void> {
    if (settings?.notifyOnAgentComplete === false) return;
    try {
      await notifier.notify('Zarn', body, cardId);
    } catch (error) {
      console.error('Zarn: notification failed', error);
    }
  }

  // --- starting ------------------------------------------------------------------------------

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
    logs.clear(cardId);
    cards.patch(cardId, { agentStatus: 'running', agentStartedAt: startedAt, agentLog: '' });
    runProject.set(cardId, project.id);

    const branchName = `zarn/${cardId}`;
    const paths = settings.usesGit
      ? await callCore('resolve_workspace_paths_command', { projectPath: settings.projectPath, cardId })
      : { worktree_path: settings.projectPath, agent_workspace: settings.projectPath };
    const followUp = card.pendingFollowUp?.trim() ?? '';
    const launch = launchArgs(card, settings, agent, paths.agent_workspace, followUp);
    await callCore('execute_agent_task', {
      cardId,
      branchName,
      startedAt,
      ...launch,
      idleTimeoutSeconds: ops.idleStopMinutes(settings) * 60,
    });

    cards.patch(cardId, {
      branchName,
      worktreePath: paths.worktree_path,
      agentWorkspacePath: paths.agent_workspace,
      terminalSessionId: paths.worktree_path,
      ...(followUp === ''
        ? {}
        : {
            pendingFollowUp: undefined,
            followUps: [...(findCard(state(), cardId)?.followUps ?? []), { text: followUp, at: startedAt }],
          }),
    });
  }

  function launchArgs(card: Card, settings: ProjectSettings, agent: ResolvedAgent, workspace: string, followUp: string) {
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
      baseBranch: baseBranch(settings),
      agentCommand: buildCommandLine(agent.template, files, workspace),
      agentPrompt,
      agentBinary: agent.binary,
      ...worktreeSetupArgs(settings),
    };
  }

  // Starts or queues a card. `card` may be a modified copy (Run again, follow-ups); the board's
  // own card is what gets changed.
  async function startCard(card: Card): Promise<StartResult> {
    await ensureCliScanned();
    const project = findCardProject(state(), card.id);
    if (!project) return failed('This task no longer exists.');
    const refused = preflight(card, project.settings, installed());
    if (refused) return failed(refused);

    const queueOn = project.settings.autoQueue !== false;
    if (queueOn && card.columnId === 'tasks' && slotsTaken(project, card.id) >= ops.parallelLimit(project.settings)) {
      const current = findCard(state(), card.id);
      cards.step(card.id, cardSteps.queue(current?.queuedAt ?? card.queuedAt ?? now()));
      return queued;
    }

    // A card sent back from review that cannot start again stays in review as it was.
    const before = findCard(state(), card.id);
    cards.step(card.id, cardSteps.beginStart());
    if (state().activeProjectId === project.id) board.actions.focusTask(card.id);
    starting.add(card.id);
    try {
      await headlessStart(card.id);
      return started;
    } catch (error) {
      // The caller reports the error: the button's notice, the review dialog, or the banner for
      // a start of the queue's.
      runProject.delete(card.id);
      cards.step(card.id, cardSteps.startRefused(before));
      return failed(message(error));
    } finally {
      starting.delete(card.id);
    }
  }

  // Starts the oldest queued card of a project when a slot is free. Cards the queue is already
  // starting hold their slot: two runs ending together must not start one card twice.
  async function dequeue(projectId: string | null = state().activeProjectId): Promise<void> {
    const project = state().projects.find((candidate) => candidate.id === projectId);
    if (!project || project.settings.autoQueue === false) return;
    if (slotsTaken(project) >= ops.parallelLimit(project.settings)) return;
    const next = queueOrder(project).find((card) => card.agentStatus !== 'running' && !dequeueing.has(card.id));
    if (!next) return;
    dequeueing.add(next.id);
    try {
      const result = await startCard(next);
      // A refused preflight keeps the card at the head of the line, silently; a start the core
      // refused took it out of the line, and nobody else shows why.
      if (result.error !== undefined && findCard(state(), next.id)?.queued !== true) {
        banner.setBanner(result.error, 'error');
      }
    } finally {
      dequeueing.delete(next.id);
    }
  }

  async function sendFollowUp(cardId: string, text: string): Promise<StartResult> {
    const trimmed = text.trim();
    if (trimmed === '') return failed('Enter a follow-up instruction.');
    cards.patch(cardId, { pendingFollowUp: trimmed, agentHasChanges: undefined });
    const card = findCard(state(), cardId);
    if (!card) return failed('This task no longer exists.');
    const result = await startCard({ ...card, columnId: 'tasks', agentStatus: 'idle', queued: false });
    if (!result.started && !result.queued) cards.patch(cardId, { pendingFollowUp: undefined });
    return result;
  }

  // Clears the way for a fresh run; the caller shows an error as the workspace error and a
  // queued result as the returned notice.
  async function runAgain(cardId: string): Promise<StartResult & { notice?: string }> {
    banner.clear();
    cards.patch(cardId, { queued: false, queuedAt: undefined, agentHasChanges: undefined });
    const card = findCard(state(), cardId);
    if (!card) return failed('This task no longer exists.');
    const result = await startCard({ ...card, columnId: 'tasks', agentStatus: 'idle', queued: false });
    return result.queued ? { ...result, notice: queuedNotice(card.title) } : result;
  }

  function leaveQueue(cardId: string): void {
    cards.step(cardId, cardSteps.leaveQueue());
  }

  // --- interactive sessions and resets -------------------------------------------------------

  async function openShell(cardId: string): Promise<string> {
    const settings = settingsOf(cardId);
    const card = findCard(state(), cardId);
    if (!settings || !card) throw 'This task no longer exists.';
    if (settings.projectPath.trim() === '') throw 'Set a project path in Settings before opening a terminal.';
    await callCore('validate_project_path', { projectPath: settings.projectPath });
    const agent = resolveAgent(card, settings);
    const branchName = ops.branchNameOf(card);
    const alive = await callCore('is_card_pty_alive', { cardId }).catch(() => false);
    const sessionDir = card.agentWorkspacePath ?? card.worktreePath ?? settings.projectPath;
    if (alive) return card.worktreePath ?? sessionDir;
    // A finished card's work is merged or handed to a pull request: a shell where it went, never
    // a new run in a fresh worktree.
    const finished = card.columnId === 'done';
    if (finished || (card.terminalSessionId !== undefined && (card.worktreePath ?? card.agentWorkspacePath) !== undefined)) {
      await callCore('spawn_card_pty_shell', { cardId, cwd: sessionDir });
      return card.worktreePath ?? sessionDir;
    }
    const paths = settings.usesGit
      ? await callCore('resolve_workspace_paths_command', { projectPath: settings.projectPath, cardId })
      : { worktree_path: settings.projectPath, agent_workspace: settings.projectPath };
    const worktree = await callCore('open_agent_in_terminal', {
      cardId,
      branchName,
      ...launchArgs(card, settings, agent, paths.agent_workspace, ''),
      preferExternalTerminal: settings.preferExternalTerminal ?? false,
    });
    const current = findCard(state(), cardId) ?? card;
    cards.patch(cardId, {
      branchName,
      worktreePath: worktree,
      agentWorkspacePath: current.agentWorkspacePath ?? worktree,
      terminalSessionId: worktree,
      agentStartedAt: current.agentStartedAt ?? now(),
    });
    if (current.columnId === 'tasks') cards.move(cardId, 'in-progress');
    return worktree;
  }

  // The card stays "running" until the core reports the cancelled run.
  async function stopAgent(cardId: string): Promise<void> {
    await callCore('cancel_agent_task', { cardId });
  }

  async function sendBackToTasks(cardId: string): Promise<void> {
    if (findCard(state(), cardId)?.agentStatus === 'running') {
      await callCore('cancel_agent_task', { cardId }).catch(() => undefined);
    }
    await callCore('close_card_pty', { cardId }).catch(() => undefined);
    logs.clear(cardId);
    cards.step(cardId, cardSteps.sendBack());
  }

  async function moveToReview(cardId: string): Promise<void> {
    cards.step(cardId, cardSteps.moveToReview());
    await refreshDiffStats(cardId);
  }

  async function refreshDiffStats(cardId: string): Promise<void> {
    const card = findCard(state(), cardId);
    const settings = settingsOf(cardId);
    if (!card || !settings || settings.projectPath.trim() === '') return;
    try {
      const diffStats = await callCore('get_diff_stats', {
        projectPath: settings.projectPath,
        baseBranch: baseBranch(settings),
        branchName: ops.branchNameOf(card),
        worktreePath: card.worktreePath ?? card.agentWorkspacePath ?? settings.projectPath,
        cardId,
        usesGit: settings.usesGit,
        sinceMs: card.agentStartedAt ?? now(),
      });
      cards.patch(cardId, { diffStats, diffStatsRefreshedAt: now() });
    } catch {
      // The previous counts stay until a refresh succeeds.
    }
  }

  // --- output and waiting for input ----------------------------------------------------------

  function onOutput(payload: AgentOutput): void {
    const entry = pending.get(payload.card_id) ?? { chunks: [], length: 0 };
    entry.chunks.push(payload.line);
    entry.length += payload.line.length;
    if (entry.length > 2 * PENDING_TEXT_CAP) {
      const kept = entry.chunks.join('').slice(-PENDING_TEXT_CAP);
      entry.chunks = [kept];
      entry.length = kept.length;
    }
    pending.set(payload.card_id, entry);
    if (flushTimer === null) flushTimer = setTimeout(flushOutput, OUTPUT_BATCH_MS);
  }

  function flushOutput(): void {
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = null;
    const batch = pending;
    pending = new Map();
    for (const [cardId, entry] of batch) {
      logs.append(cardId, entry.chunks.join(''));
      checkWaiting(cardId);
    }
  }

  // Sends at most one notification per wait; the board's "waiting" mark also counts a question
  // left unanswered for a while, so it is checked again once that silence has passed.
  function checkWaiting(cardId: string): void {
    const card = findCard(state(), cardId);
    if (!card || card.agentStatus !== 'running') return;
    const line = lastNonEmptyLine(logs.get(cardId));
    if (!isInputPrompt(line)) {
      notified.delete(cardId);
    } else if (!notified.has(cardId)) {
      notified.add(cardId);
      void notify(settingsOf(cardId), `"${card.title}" is waiting for your input`, cardId);
    }
    updateWaitingMark(cardId);
  }

  function updateWaitingMark(cardId: string): void {
    clearQuestionTimer(cardId);
    const card = findCard(state(), cardId);
    if (!card || card.agentStatus !== 'running' || card.columnId !== 'in-progress') {
      setWaiting(cardId, false);
      return;
    }
    const line = lastNonEmptyLine(logs.get(cardId));
    const idle = logs.getIdleMs(cardId, now()) ?? 0;
    setWaiting(cardId, agentStatusPhrase(line, idle) === WAITING_PHRASE);
    if (isQuestionLike(line) && idle < QUESTION_SILENCE_MS) {
      questionTimers.set(
        cardId,
        setTimeout(() => updateWaitingMark(cardId), QUESTION_SILENCE_MS - idle),
      );
    }
  }

  function clearQuestionTimer(cardId: string): void {
    const timer = questionTimers.get(cardId);
    if (timer !== undefined) clearTimeout(timer);
    questionTimers.delete(cardId);
  }

  // --- the end of a run ----------------------------------------------------------------------

  // A finished run is applied by one page only: the one whose acknowledgement takes it from the
  // core. A core that cannot answer (an older one, a failed call) leaves the page to apply it,
  // as before there were run records.
  async function takeRun(cardId: string, startedAt: number | undefined): Promise<boolean> {
    if (startedAt === undefined) return true;
    try {
      return await callCore('acknowledge_agent_run', { cardId, startedAt });
    } catch {
      return true;
    }
  }

  async function onComplete(payload: AgentComplete): Promise<void> {
    const cardId = payload.card_id;
    flushOutput();
    const card = findCard(state(), cardId);
    if (card && card.agentStatus === 'running' && !(await takeRun(cardId, card.agentStartedAt))) return;
    await applyCompletion(payload);
  }

  async function applyCompletion(payload: AgentComplete): Promise<void> {
    const cardId = payload.card_id;
    notified.delete(cardId);
    clearQuestionTimer(cardId);
    setWaiting(cardId, false);
    const projectId = findCardProject(state(), cardId)?.id ?? runProject.get(cardId) ?? null;
    runProject.delete(cardId);
    const card = findCard(state(), cardId);

    // A card that is gone, or that was reset while its run was ending (a settled race, a card
    // sent back), keeps what it has; only the freed slot is used.
    if (!card || card.agentStatus !== 'running') {
      if (!card) logs.clear(cardId);
      await dequeue(projectId);
      return;
    }

    const usage = runUsage(payload, logs.get(cardId));
    const endLine = runEndLine(payload);
    if (endLine !== '') logs.append(cardId, endLine);
    cards.step(cardId, cardSteps.runEnded(card, payload, usage, logs.getPersistableTail(cardId)));
    const ended = runEnd(payload);
    if (ended !== 'cancelled') board.actions.refreshFileExplorer();
    if (ended === 'failed') banner.setBanner(payload.message, 'error');
    else banner.clear();
    if (ended === 'succeeded') {
      void refreshDiffStats(cardId);
      void notify(settingsOf(cardId), `"${card.title}" is ready for review`, cardId);
    }
    await dequeue(projectId);
  }

  // Registers the core's event listeners, replacing an earlier registration so that each event
  // is handled once; the returned function removes them after handing any pending output to the
  // log store.
  let detachCurrent: (() => void) | null = null;
  function attach(): () => void {
    detachCurrent?.();
    const stopOutput = listen<AgentOutput>('agent-output', onOutput);
    const stopComplete = listen<AgentComplete>('agent-complete', (payload) => {
      onComplete(payload).catch((error: unknown) => console.error('Zarn: handling a finished run failed', error));
    });
    // Whatever ended while the connection was down is only in the core's records now.
    const stopReconnect = onReconnect(() => {
      catchUp()
        .then(() => dequeue())
        .catch((error: unknown) => console.error('Zarn: catching up with runs failed', error));
    });
    const detach = () => {
      if (detachCurrent !== detach) return;
      detachCurrent = null;
      stopOutput();
      stopComplete();
      stopReconnect();
      flushOutput();
      for (const cardId of [...questionTimers.keys()]) clearQuestionTimer(cardId);
    };
    detachCurrent = detach;
    return detach;
  }

  // What the core knows of runs; null when it cannot tell (the card's runs count as unknown).
  async function runsInCore(): Promise<AgentRun[] | null> {
    try {
      return await callCore('list_agent_runs');
    } catch {
      return null;
    }
  }

  // Brings the board's running cards in line with the core after a load or a lost connection:
  // a run still going keeps its card running (its tile gets the output so far), a finished one
  // is applied once, by the page that takes it, and a card whose run the core does not know
  // becomes idle in place. Cards this page is starting right now are left to their start.
  async function catchUp(known?: AgentRun[] | null): Promise<void> {
    const runs = known === undefined ? await runsInCore() : known;
    const running = state()
      .projects.flatMap((project) => project.cards)
      .filter((card) => card.agentStatus === 'running' && !starting.has(card.id));
    for (const card of running) {
      const run = runs?.find((candidate) => runMatches(candidate, card));
      if (!run) {
        cards.patch(card.id, { agentStatus: 'idle' });
        continue;
      }
      const projectId = findCardProject(state(), card.id)?.id;
      if (projectId) runProject.set(card.id, projectId);
      if (!run.outcome) {
        if (logs.get(card.id) === '' && run.log_tail !== '') logs.append(card.id, run.log_tail);
        continue;
      }
      flushOutput();
      if (!(await takeRun(card.id, run.started_at))) continue;
      if (logs.get(card.id) === '') logs.append(card.id, run.log_tail);
      await applyCompletion(run.outcome);
    }
  }

  // Once the board has been read: the tool scan (with its settings checks) comes from the shell.
  async function startUp(): Promise<void> {
    await dequeue();
  }

  return {
    startCard,
    sendFollowUp,
    dequeue,
    runAgain,
    leaveQueue,
    openShell,
    stopAgent,
    sendBackToTasks,
    moveToReview,
    refreshDiffStats,
    attach,
    startUp,
    catchUp,
    runsInCore,
    flushOutput,
    handleComplete: onComplete,
  };
}

export type Engine = ReturnType<typeof createEngine>;

// Whether a run of the core is the card's current one: the card's start time names it (a card
// without one, from an older board, matches by its id alone).
export function runMatches(run: AgentRun, card: Card): boolean {
  return run.card_id === card.id && (card.agentStartedAt === undefined || run.started_at === card.agentStartedAt);
}

export function agentStatusOf(logs: AgentLogStore, cardId: string, now: number): string {
  return agentStatusPhrase(lastNonEmptyLine(logs.get(cardId)), logs.getIdleMs(cardId, now) ?? 0);
}
