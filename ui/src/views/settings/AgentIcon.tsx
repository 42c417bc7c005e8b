// A square, rounded badge per agent: a colour per preset, a terminal glyph for the custom agent.
import { CUSTOM_AGENT_ID } from '../../agents/presets';

const colours: Record<string, { background: string; letters: string }> = {
  claude: { background: '#d97757', letters: 'Cl' },
  codex: { background: '#10a37f', letters: 'Cx' },
  opencode: { background: '#4b5563', letters: 'Oc' },
  aider: { background: '#14b8a6', letters: 'Ai' },
  gemini: { background: '#4285f4', letters: 'Ge' },
  cursor: { background: '#111827', letters: 'Cu' },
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
      style={{ width: size, height: size, background: known?.background ?? '#3a3a3a', fontSize: size * 0.4 }}
    >
      {label}
    </span>
  );
}
