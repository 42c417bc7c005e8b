// Whether a running agent waits for input. A prompt line sends at most one notification per wait;
// the board's "waiting" mark also counts a question left unanswered for a while, so the mark is
// checked again once that silence has passed.
import type { AgentLogStore } from '../board/agentLog';
import type { BoardState } from '../board/types';
import { findCard } from './boardAccess';
import {
  QUESTION_SILENCE_MS,
  WAITING_PHRASE,
  agentStatusPhrase,
  isInputPrompt,
  isQuestionLike,
  lastNonEmptyLine,
} from './text';

export interface WaitingDeps {
  state: () => BoardState;
  logs: AgentLogStore;
  now: () => number;
  setWaiting: (cardId: string, waiting: boolean) => void;
  // Sends the "waiting for your input" notification of a card (its project's setting decides).
  notifyWaiting: (cardId: string, title: string) => void;
}

// The log's last non-empty line, read from a window at its end: joining the whole log for it on
// every output of every card is the cost the window saves. A line that may reach back past the
// window is read from the whole log.
const LAST_LINE_WINDOW = 4096;

function lastLineOf(logs: AgentLogStore, cardId: string): string {
  const tail = logs.tail(cardId, LAST_LINE_WINDOW);
  if (tail.length < LAST_LINE_WINDOW) return lastNonEmptyLine(tail);
  const firstWholeLine = tail.indexOf('\n') + 1;
  const line = firstWholeLine > 0 ? lastNonEmptyLine(tail.slice(firstWholeLine)) : '';
  return line !== '' ? line : lastNonEmptyLine(logs.get(cardId));
}

export function agentStatusOf(logs: AgentLogStore, cardId: string, now: number): string {
  return agentStatusPhrase(lastLineOf(logs, cardId), logs.getIdleMs(cardId, now) ?? 0);
}

export function createWaitingWatch(deps: WaitingDeps) {
  const { state, logs, now, setWaiting } = deps;
  // Cards for which "waiting for your input" was shown during the current wait.
  const notified = new Set<string>();
  const questionTimers = new Map<string, ReturnType<typeof setTimeout>>();

  // After new output of a card.
  function check(cardId: string): void {
    const card = findCard(state(), cardId);
    if (!card || card.agentStatus !== 'running') return;
    const line = lastLineOf(logs, cardId);
    if (!isInputPrompt(line)) {
      notified.delete(cardId);
    } else if (!notified.has(cardId)) {
      notified.add(cardId);
      deps.notifyWaiting(cardId, card.title);
    }
    updateMark(cardId);
  }

  function updateMark(cardId: string): void {
    clearQuestionTimer(cardId);
    const card = findCard(state(), cardId);
    if (!card || card.agentStatus !== 'running' || card.columnId !== 'in-progress') {
      setWaiting(cardId, false);
      return;
    }
    const line = lastLineOf(logs, cardId);
    const idle = logs.getIdleMs(cardId, now()) ?? 0;
    setWaiting(cardId, agentStatusPhrase(line, idle) === WAITING_PHRASE);
    if (isQuestionLike(line) && idle < QUESTION_SILENCE_MS) {
      questionTimers.set(
        cardId,
        setTimeout(() => updateMark(cardId), QUESTION_SILENCE_MS - idle),
      );
    }
  }

  function clearQuestionTimer(cardId: string): void {
    const timer = questionTimers.get(cardId);
    if (timer !== undefined) clearTimeout(timer);
    questionTimers.delete(cardId);
  }

  // The card's run ended: it waits for nothing any more.
  function runEnded(cardId: string): void {
    notified.delete(cardId);
    clearQuestionTimer(cardId);
    setWaiting(cardId, false);
  }

  // The listeners went away: no timer may outlive them.
  function stopTimers(): void {
    for (const cardId of [...questionTimers.keys()]) clearQuestionTimer(cardId);
  }

  return { check, runEnded, stopTimers };
}
