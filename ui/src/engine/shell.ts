// "Open shell": the card's interactive session. A session still alive is shown again; a card that
// has a worktree gets a shell there, a finished card (its work merged or handed to a pull request)
// a shell where the work went, never a new run in a fresh worktree; any other card starts its
// agent interactively in its worktree and is under way from then on.
import * as ops from '../board/operations';
import { callCore } from '../bridge/commands';
import { resolveAgent } from '../agents/resolve';
import { findCard, findCardProject, type BoardHandle } from './boardAccess';
import { launchArgs, workspacePaths } from './start';
import type { CardTransitions } from './transitions';

// Resolves to the folder the session runs in; rejects with the message to show.
export function createShellOpener(board: BoardHandle, transitions: CardTransitions) {
  return async function openShell(cardId: string): Promise<string> {
    const settings = findCardProject(board.store.getState(), cardId)?.settings;
    const card = findCard(board.store.getState(), cardId);
    if (!settings || !card) throw 'This task no longer exists.';
    if (settings.projectPath.trim() === '') throw 'Set a project path in Settings before opening a terminal.';
    await callCore('validate_project_path', { projectPath: settings.projectPath });
    const agent = resolveAgent(card, settings);
    const branchName = ops.branchNameOf(card);
    const alive = await callCore('is_card_pty_alive', { cardId }).catch(() => false);
    const sessionDir = card.agentWorkspacePath ?? card.worktreePath ?? settings.projectPath;
    if (alive) return card.worktreePath ?? sessionDir;
    const finished = card.columnId === 'done';
    if (finished || (card.terminalSessionId !== undefined && (card.worktreePath ?? card.agentWorkspacePath) !== undefined)) {
      await callCore('spawn_card_pty_shell', { cardId, cwd: sessionDir });
      return card.worktreePath ?? sessionDir;
    }
    const paths = await workspacePaths(settings, cardId);
    const launch = launchArgs(card, settings, agent, paths.agent_workspace, '');
    const worktree = await callCore('open_agent_in_terminal', {
      cardId,
      branchName,
      ...launch,
      preferExternalTerminal: settings.preferExternalTerminal ?? false,
    });
    const opened = findCard(board.store.getState(), cardId) ?? card;
    transitions.shellOpened(opened, branchName, worktree, launch.sandbox?.network);
    return worktree;
  };
}
