// The project's switches: notifications, pull-request archiving, the queue, the number of
// parallel agents, the stop of a silent agent and the external terminal.
import {
  activeSettings,
  DEFAULT_PARALLEL_LIMIT,
  idleStopMinutes,
  MAX_IDLE_STOP_MINUTES,
  parallelLimit,
} from '../../board/operations';
import { useState } from 'react';
import { board, useBoard } from '../../board/store';
import { idleStopEntry, parallelEntry } from './settingsText';

function Checkbox({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="checkbox">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

// A number typed freely: the text stays as typed until the field is left (or Enter is pressed),
// and only then is it read, clamped and stored. Clamping on every keystroke turned a Backspace on
// "5" into "1" and the "3" typed next into 5.
function NumberEntry({ value, min, max, read, store }: {
  value: number;
  min: number;
  max: number;
  read: (text: string) => number;
  store: (value: number) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    store(read(draft));
    setDraft(null);
  };
  return (
    <input
      type="number"
      className="narrow"
      min={min}
      max={max}
      value={draft ?? value}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === 'Enter') commit();
      }}
    />
  );
}

export function ProjectOptions() {
  const settings = useBoard(activeSettings);
  return (
    <>
      <div className="field">
        <span className="field-label">Notifications</span>
        <Checkbox
          label="Notify when agents finish"
          checked={settings.notifyOnAgentComplete !== false}
          onChange={(on) => board.updateSettings({ notifyOnAgentComplete: on })}
        />
        <p className="hint">Desktop notification when a task moves to In Review (skipped while Zarn is focused).</p>
      </div>
      <div className="field">
        <span className="field-label">Pull requests</span>
        <Checkbox
          label="Archive Done cards when their PR merges"
          checked={settings.autoArchiveMergedPrs}
          onChange={(on) => board.updateSettings({ autoArchiveMergedPrs: on })}
        />
        <p className="hint">Zarn polls PR state and checks (via gh) for Done cards with a PR badge.</p>
      </div>
      <div className="field">
        <span className="field-label">Task queue</span>
        <Checkbox
          label="Auto-queue tasks when all zarns are full"
          checked={settings.autoQueue}
          onChange={(on) => board.updateSettings({ autoQueue: on })}
        />
        <p className="hint">Dragged tasks wait in Tasks and start automatically when a zarn opens.</p>
      </div>
      <label className="field">
        <span className="field-label">Parallel zarns</span>
        <NumberEntry
          min={1}
          max={DEFAULT_PARALLEL_LIMIT}
          value={parallelLimit(settings)}
          read={parallelEntry}
          store={(limit) => board.updateSettings({ maxParallelAgents: limit })}
        />
        <span className="hint">
          How many agents can run at once (up to {DEFAULT_PARALLEL_LIMIT}). Lower this on machines that struggle under load.
        </span>
      </label>
      <label className="field">
        <span className="field-label">Stop an agent after N minutes without output</span>
        <input
          type="number"
          className="narrow"
          min={0}
          max={MAX_IDLE_STOP_MINUTES}
          value={idleStopMinutes(settings)}
          onChange={(event) => board.updateSettings({ idleStopMinutes: idleStopEntry(event.target.value) })}
        />
        <span className="hint">
          A run that prints nothing for this long is stopped and reported as failed. 0 = never.
        </span>
      </label>
      <div className="field">
        <span className="field-label">External terminal</span>
        <Checkbox
          label="Open shell in an external terminal"
          checked={settings.preferExternalTerminal === true}
          onChange={(on) => board.updateSettings({ preferExternalTerminal: on })}
        />
        <p className="hint">When off (default), agent sessions run in Zarn's interactive terminal tab.</p>
      </div>
    </>
  );
}
