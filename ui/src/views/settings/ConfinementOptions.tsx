// "Confine agents": whether the project's agents and setup commands start confined (on unless
// turned off), the network they reach, and the lists of hosts and paths that widen or narrow it.
// Where this machine cannot confine a run, the section says why and offers to turn it off, since
// every confined start would fail.
import { useEffect, useState } from 'react';
import { activeSettings } from '../../board/operations';
import { confinesAgents, SANDBOX_NETWORK_CHOICES } from '../../board/sandbox';
import { board, useBoard } from '../../board/store';
import type { ProjectSettings } from '../../board/types';
import { linesToList, listToLines } from '../../board/worktreeSetup';
import { callCore, type SandboxStatus } from '../../bridge/commands';
import { ListField } from './WorktreeOptions';

function useSandboxStatus(): SandboxStatus | null {
  const [status, setStatus] = useState<SandboxStatus | null>(null);
  useEffect(() => {
    let current = true;
    callCore('sandbox_status')
      .then((answer) => current && setStatus(answer))
      .catch((error: unknown) => current && setStatus({ available: false, reason: String(error) }));
    return () => {
      current = false;
    };
  }, []);
  return status;
}

export function ConfinementOptions() {
  const settings = useBoard(activeSettings);
  const status = useSandboxStatus();
  const save = (patch: Partial<ProjectSettings>) => board.updateSettings(patch);
  const confined = confinesAgents(settings);
  const network = settings.sandboxNetwork ?? 'providers';
  return (
    <section className="settings-section confinement" aria-label="Confine agents">
      <div className="field">
        <span className="field-label">Confine agents</span>
        <label className="checkbox">
          <input type="checkbox" checked={confined} onChange={(event) => save({ confineAgents: event.target.checked })} />
          <span>Run agents and setup commands confined</span>
        </label>
        <p className="hint">
          A confined agent writes only its card's worktree, cannot see your keys, tokens or other projects, and reaches only
          the network chosen below.
        </p>
        {confined && status && !status.available && (
          <div className="confinement-unavailable" role="alert">
            <p className="error-text">Sandbox unavailable: {status.reason}</p>
            <button type="button" className="button" onClick={() => save({ confineAgents: false })}>
              Turn confinement off for this project
            </button>
          </div>
        )}
      </div>
      {confined && (
        <>
          <div className="field" role="radiogroup" aria-label="Network">
            <span className="field-label">Network</span>
            {SANDBOX_NETWORK_CHOICES.map((choice) => (
              <label key={choice.value} className="checkbox" title={choice.hint}>
                <input
                  type="radio"
                  name="sandbox-network"
                  value={choice.value}
                  checked={network === choice.value}
                  onChange={() => save({ sandboxNetwork: choice.value })}
                />
                <span>{choice.label}</span>
              </label>
            ))}
            <p className="hint">{SANDBOX_NETWORK_CHOICES.find((choice) => choice.value === network)?.hint}</p>
          </div>
          {network === 'providers' && (
            <ListField
              label="Allowed hosts"
              hint="Also reachable, one per line: host (ports 443 and 80) or host:port, such as a company proxy or a local model server (127.0.0.1:11434)."
              value={listToLines(settings.sandboxAllowHosts)}
              placeholder="127.0.0.1:11434"
              onSave={(text) => save({ sandboxAllowHosts: linesToList(text) })}
            />
          )}
          <ListField
            label="Hidden paths"
            hint="Also invisible to agents, one absolute path per line (keys, tokens and Zarn's own data always are)."
            value={listToLines(settings.sandboxHidePaths)}
            placeholder="/home/me/private"
            onSave={(text) => save({ sandboxHidePaths: linesToList(text) })}
          />
          <ListField
            label="Writable paths"
            hint="Also writable by agents, one absolute path per line (their worktree and their tool's own settings always are)."
            value={listToLines(settings.sandboxWritablePaths)}
            placeholder="/home/me/.cache/my-tool"
            onSave={(text) => save({ sandboxWritablePaths: linesToList(text) })}
          />
        </>
      )}
    </section>
  );
}
