// A square, rounded badge per agent: a colour per preset, a terminal glyph for the custom agent.
import { CUSTOM_AGENT_ID } from '../../agents/presets';

// Letters are white unless the badge is light (ink): a dark badge would vanish on the dark theme.
const colours: Record<string, { background: string; letters: string; ink?: string }> = {
  claude: { background: '#d97757', letters: 'Cl' },
  codex: { background: '#10a37f', letters: 'Cx' },
  opencode: { background: '#4b5563', letters: 'Oc' },
  aider: { background: '#14b8a6', letters: 'Ai' },
  gemini: { background: '#4285f4', letters: 'Ge' },
  cursor: { background: '#e5e7eb', letters: 'Cu', ink: '#111827' },
  copilot: { background: '#8250df', letters: 'Co' },
  amp: { background: '#f43f5e', letters: 'Am' },
};

export function AgentIcon({ agentId, size = 28 }: { agentId: string; size?: number }) {
  const known = colours[agentId];
  const label = agentId === CUSTOM_AGENT_ID ? '>_' : (known?.letters ?? agentId.slice(0, 2).toUpperCase());
  return (
    <span
      className="agent-icon"
      aria-hidden="true"
      style={{ width: size, height: size, background: known?.background ?? '#3a3a3a', color: known?.ink, fontSize: size * 0.4 }}
    >
      {label}
    </span>
  );
}
