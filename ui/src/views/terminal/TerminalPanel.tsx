// The terminal view: the focused card's terminal and agent log.
import { cardOutput, agentLogStore } from '../../board/agentLog';
import { getCard } from '../../board/operations';
import { useBoard } from '../../board/store';

export function TerminalPanel() {
  const card = useBoard((state) => getCard(state, state.focusedCardId ?? ''));
  if (!card) return null;
  return (
    <div className="terminal-pane">
      <h3>{card.title}</h3>
      <pre className="mono">{cardOutput(agentLogStore, card.id, card.agentLog)}</pre>
    </div>
  );
}
