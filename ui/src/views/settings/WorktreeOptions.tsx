// How a new card worktree is made ready: the local files that come along, a setup command, how
// many are kept ready ahead of the next starts, and the folders it checks out. Lists are edited one entry per line and saved when the field is left,
// so a line being typed is never cut short.
import { useEffect, useState } from 'react';
import { activeSettings } from '../../board/operations';
import { callCore } from '../../bridge/commands';
import { board, useBoard } from '../../board/store';
import type { ProjectSettings } from '../../board/types';
import {
  DEFAULT_COPY_PATTERNS,
  MOST_READY_WORKTREES,
  linesToList,
  listToLines,
  readyWorktreeCount,
} from '../../board/worktreeSetup';
import { readyDiskUsageText } from './settingsText';

// How much disk the project's ready worktrees take, asked again when the count changes (a lower
// count removes some at once) and a little later, once a refill has had time to change the pool.
function useReadyDiskUsage(projectPath: string, count: number): number | undefined {
  const [bytes, setBytes] = useState<number | undefined>(undefined);
  useEffect(() => {
    let current = true;
    const ask = () =>
      void callCore('ready_worktrees_disk_usage', { projectPath })
        .then((answer) => current && setBytes(answer))
        .catch(() => current && setBytes(undefined));
    ask();
    const later = window.setTimeout(ask, READY_USAGE_RECHECK_MS);
    return () => {
      current = false;
      window.clearTimeout(later);
    };
  }, [projectPath, count]);
  return bytes;
}

const READY_USAGE_RECHECK_MS = 3_000;

export function ListField({
  label,
  hint,
  value,
  placeholder,
  onSave,
}: {
  label: string;
  hint: string;
  value: string;
  placeholder: string;
  onSave: (text: string) => void;
}) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <textarea
        rows={3}
        spellCheck={false}
        value={draft}
        placeholder={placeholder}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={() => draft !== value && onSave(draft)}
      />
      <span className="hint">{hint}</span>
    </label>
  );
}

export function WorktreeOptions() {
  const settings = useBoard(activeSettings);
  const save = (patch: Partial<ProjectSettings>) => board.updateSettings(patch);
  const [setup, setSetup] = useState(settings.setupCommand ?? '');
  const readyBytes = useReadyDiskUsage(settings.projectPath, readyWorktreeCount(settings));
  useEffect(() => setSetup(settings.setupCommand ?? ''), [settings.setupCommand]);
  if (!settings.usesGit) return null;
  return (
    <>
      <ListField
        label="Copy into new worktrees"
        hint="Ignored local files (gitignore patterns, one per line) copied into each new card worktree. A .worktreeinclude file at the project's root adds more."
        value={listToLines(settings.worktreeCopyPatterns ?? DEFAULT_COPY_PATTERNS)}
        placeholder=".env"
        onSave={(text) => save({ worktreeCopyPatterns: linesToList(text) })}
      />
      <label className="field">
        <span className="field-label">Setup command</span>
        <input
          type="text"
          spellCheck={false}
          value={setup}
          placeholder="npm ci"
          onChange={(event) => setSetup(event.target.value)}
          onBlur={() => setup !== (settings.setupCommand ?? '') && save({ setupCommand: setup })}
        />
        <span className="hint">Runs in each new card worktree before the agent starts; its output goes to the card's log.</span>
      </label>
      <label className="field">
        <span className="field-label">Keep N worktrees ready</span>
        <input
          type="number"
          min={0}
          max={MOST_READY_WORKTREES}
          value={readyWorktreeCount(settings)}
          onChange={(event) => {
            const count = Number(event.target.value);
            if (Number.isFinite(count)) save({ readyWorktrees: readyWorktreeCount({ ...settings, readyWorktrees: count }) });
          }}
        />
        <span className="hint">Worktrees prepared ahead (checked out, files copied, setup run), so a card starts at once. 0: off.</span>
        {readyBytes !== undefined && <span className="hint" data-testid="ready-disk-usage">{readyDiskUsageText(readyBytes)}</span>}
      </label>
      <ListField
        label="Only check out these folders"
        hint="For large repositories: new card worktrees check out only these folders (one per line) and the files at the top. Empty: everything."
        value={listToLines(settings.sparseFolders)}
        placeholder="packages/web"
        onSave={(text) => save({ sparseFolders: linesToList(text) })}
      />
    </>
  );
}
