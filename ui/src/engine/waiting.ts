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

export function agentStatusOf(logs: AgentLogStore, cardId: string, now: number): string {
  return agentStatusPhrase(lastNonEmptyLine(logs.get(cardId)), logs.getIdleMs(cardId, now) ?? 0);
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
    const line = lastNonEmptyLine(logs.get(cardId));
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
    const line = lastNonEmptyLine(logs.get(cardId));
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
