// The left sidebar: the project's active tasks and its file tree. A change to one card re-renders
// that card's entry only.
import { memo, useMemo } from 'react';
import { StatusPhrase } from '../board/RunningPanel';
import { useWaitingCardIds } from '../../board/attention';
import { activeCards, activeSettings, branchNameOf } from '../../board/operations';
import { board, useBoard } from '../../board/store';
import type { Card } from '../../board/types';
import { FileTree } from './FileTree';
import { shellStore, useShell } from './shellStore';
import { columnLabel, hostOf, lineCounts, plural, runningSummary, sidebarTasks } from './taskList';

function openNewCard() {
  shellStore.setState({ newCardOpen: true });
}

interface EntryProps {
  card: Card;
  selected: boolean;
  waiting: boolean;
  usesGit: boolean;
}

const TaskEntry = memo(function TaskEntry({ card, selected, waiting, usesGit }: EntryProps) {
  const dot = waiting ? 'waiting' : card.agentStatus === 'running' ? 'running' : card.columnId === 'in-review' ? 'review' : 'idle';
  const counts = lineCounts(card);
  const host = hostOf(card.devServerUrl);
  return (
    <li>
      <button
        type="button"
        className={`task-entry ${selected ? 'selected' : waiting ? 'waiting' : ''}`}
        onClick={() => {
          board.focusTask(card.id);
          board.setLeftSidebarTab('tasks');
        }}
      >
        <span className={`status-dot ${dot}`} />
        <span className="task-body">
          <span className="task-title">{card.title}</span>
          <span className="task-meta">
            {columnLabel(card)}
            {card.agentStatus === 'running' && (
              <span className="task-phrase">
                {' · '}
                <StatusPhrase cardId={card.id} />
              </span>
            )}
          </span>
          {usesGit && (
            <span className="task-meta mono task-branch-line">
              <span className="task-branch">{branchNameOf(card)}</span>
              {counts && <span className="line-counts">{counts}</span>}
            </span>
          )}
          {host && <span className="task-meta mono">{host}</span>}
        </span>
      </button>
    </li>
  );
});

function TaskList() {
  const cards = useBoard(activeCards);
  const focusedId = useBoard((state) => state.focusedCardId);
  const usesGit = useBoard((state) => activeSettings(state).usesGit);
  const waitingIds = useWaitingCardIds();
  const tasks = useMemo(() => sidebarTasks(cards), [cards]);
  if (tasks.length === 0) {
    return (
      <div className="empty-tasks">
        <p className="muted">No active tasks yet. Create one to get started.</p>
        <button type="button" className="button" onClick={openNewCard}>
          New task
        </button>
      </div>
    );
  }
  const running = tasks.filter((card) => card.agentStatus === 'running').length;
  const summary = runningSummary(running, tasks.filter((card) => waitingIds.has(card.id)).length);
  return (
    <>
      {(summary.running || summary.waiting) && (
        <p className="task-summary">
          {summary.running}
          {summary.running && summary.waiting && ' · '}
          {summary.waiting && <span className="waiting-text">{summary.waiting}</span>}
        </p>
      )}
      <ul className="task-list">
        {tasks.map((card) => (
          <TaskEntry key={card.id} card={card} selected={card.id === focusedId} waiting={waitingIds.has(card.id)} usesGit={usesGit} />
        ))}
      </ul>
    </>
  );
}

export function Sidebar() {
  const collapsed = useShell((state) => state.sidebarCollapsed);
  const tab = useBoard((state) => state.leftSidebarTab);
  const cards = useBoard(activeCards);
  const waitingIds = useWaitingCardIds();
  const waiting = cards.filter((card) => waitingIds.has(card.id)).length;
  if (collapsed) {
    return (
      <aside className="sidebar collapsed">
        <button type="button" className="icon-button" title="Show sidebar" aria-label="Show sidebar" onClick={() => shellStore.setState({ sidebarCollapsed: false })}>
          »
        </button>
      </aside>
    );
  }
  return (
    <aside className="sidebar">
      <div className="sidebar-header">
        <span>Project</span>
        <button type="button" className="icon-button" title="New task" aria-label="New task" onClick={openNewCard}>
          +
        </button>
        <button type="button" className="icon-button" title="Hide sidebar" aria-label="Hide sidebar" onClick={() => shellStore.setState({ sidebarCollapsed: true })}>
          «
        </button>
      </div>
      <div className="sidebar-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'tasks'} onClick={() => board.setLeftSidebarTab('tasks')}>
          Tasks
          {waiting > 0 && (
            <span className="waiting-count" title={`${plural(waiting, 'agent')} waiting for input`}>
              {waiting}
            </span>
          )}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'files'} onClick={() => board.setLeftSidebarTab('files')}>
          Files
        </button>
      </div>
      <div className="sidebar-content">{tab === 'tasks' ? <TaskList /> : <FileTree />}</div>
    </aside>
  );
}
