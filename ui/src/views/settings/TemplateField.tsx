// The command template of the custom agent. Typing here makes the project's agent "custom".
import { activeSettings } from '../../board/operations';
import { board, useBoard } from '../../board/store';
import { CUSTOM_AGENT_ID } from '../../agents/presets';

export function TemplateField() {
  const template = useBoard((state) => activeSettings(state).agentCommandTemplate);
  return (
    <div className="field">
      <label className="field-label" htmlFor="agent-template">
        Agent Command Template
      </label>
      <textarea
        id="agent-template"
        className="mono template"
        rows={4}
        spellCheck={false}
        value={template}
        onChange={(event) => board.updateSettings({ selectedAgentId: CUSTOM_AGENT_ID, agentCommandTemplate: event.target.value })}
      />
      <div className="hint template-help">
        <p>
          Any CLI Zarn doesn't ship a preset for runs from this template. It executes inside the task's worktree, so a
          working-directory flag is optional.
        </p>
        <p>
          <code>{'{{prompt}}'}</code> — the task description, follow-ups and review comments. Wrap it in double quotes.
        </p>
        <p>
          <code>{'{{workspace}}'}</code> — absolute path to the worktree the agent should work in.
        </p>
        <p>
          <code>{'{{files}}'}</code> — the card's context files, space-separated.
        </p>
        <p>
          A template ending in <code>-</code> gets the prompt on stdin instead. Use the CLI's non-interactive and
          auto-approve flags — the agent must exit on its own for the card to reach In Review.
        </p>
      </div>
    </div>
  );
}
