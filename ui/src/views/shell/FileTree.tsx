// The Files tab: the project folder as a tree, listed through the core. Clicking a file attaches
// it to a card. Without git, agents write straight into the folder, so while they run the tree
// reloads itself.
import { useCallback, useEffect, useState } from 'react';
import { activeCards, activeSettings, getCard, runningCount } from '../../board/operations';
import { board, boardStore, useBoard } from '../../board/store';
import { callCore, type DirEntry } from '../../bridge/commands';
import { showToast } from './shellStore';
import { planAttach } from './taskList';

const RELOAD_WHILE_RUNNING_MS = 3000;

interface Listing {
  entries: DirEntry[] | null;
  error: string;
}

function useTick(active: boolean): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!active) return undefined;
    const timer = setInterval(() => setTick((value) => value + 1), RELOAD_WHILE_RUNNING_MS);
    return () => clearInterval(timer);
  }, [active]);
  return tick;
}

function attachFile(path: string): void {
  const state = boardStore.getState();
  const plan = planAttach(activeCards(state), state.contextTargetCardId, state.focusedCardId, path);
  if (plan.cardId !== undefined && plan.focus) board.focusTask(plan.cardId);
  if (plan.cardId !== undefined && plan.attach) board.attachFileToCard(plan.cardId, path);
  showToast(plan.message);
}

function TreeLevel({ entries, depth, tick }: { entries: DirEntry[]; depth: number; tick: number }) {
  return (
    <ul className="tree-level">
      {entries.map((entry) => (
        <TreeEntry key={entry.path} entry={entry} depth={depth} tick={tick} />
      ))}
    </ul>
  );
}

function TreeEntry({ entry, depth, tick }: { entry: DirEntry; depth: number; tick: number }) {
  const [expanded, setExpanded] = useState(false);
  const [children, setChildren] = useState<DirEntry[] | null>(null);
  const load = useCallback(() => {
    callCore('list_directory', { path: entry.path })
      .then(setChildren)
      .catch(() => setChildren([]));
  }, [entry.path]);

  useEffect(() => {
    if (expanded && tick > 0) load();
  }, [tick, expanded, load]);

  const indent = { paddingLeft: `${depth * 12 + 8}px` };
  if (!entry.is_dir) {
    return (
      <li>
        <button type="button" className="tree-row" style={indent} title={entry.path} onClick={() => attachFile(entry.path)}>
          <span className="tree-icon">·</span>
          {entry.name}
        </button>
      </li>
    );
  }
  return (
    <li>
      <button
        type="button"
        className="tree-row folder"
        style={indent}
        aria-expanded={expanded}
        onClick={() => {
          if (!expanded && children === null) load();
          setExpanded(!expanded);
        }}
      >
        <span className="tree-icon">{expanded ? '▾' : '▸'}</span>
        {entry.name}
      </button>
      {expanded &&
        (children === null ? (
          <div className="tree-loading" style={{ paddingLeft: `${(depth + 1) * 12 + 8}px` }}>
            …
          </div>
        ) : (
          <TreeLevel entries={children} depth={depth + 1} tick={tick} />
        ))}
    </li>
  );
}

export function FileTree() {
  const settings = useBoard(activeSettings);
  const revision = useBoard((state) => state.fileExplorerRevision);
  const running = useBoard(runningCount);
  const target = useBoard((state) => getCard(state, state.contextTargetCardId ?? state.focusedCardId ?? ''));
  const [listing, setListing] = useState<Listing>({ entries: null, error: '' });
  const path = settings.projectPath;
  const tick = useTick(!settings.usesGit && running > 0);

  useEffect(() => {
    if (!path) return;
    setListing({ entries: null, error: '' });
    callCore('list_directory', { path })
      .then((entries) => setListing({ entries, error: '' }))
      .catch((error: unknown) => setListing({ entries: null, error: String(error) }));
  }, [path, revision]);

  useEffect(() => {
    if (!path || tick === 0) return;
    callCore('list_directory', { path })
      .then((entries) => setListing({ entries, error: '' }))
      .catch(() => undefined);
  }, [path, tick]);

  return (
    <div className="file-tree">
      <div className="file-tree-bar">
        {target ? (
          <span className="attach-target">
            Attaching to <strong>{target.title}</strong>
          </span>
        ) : (
          <span />
        )}
        <button type="button" className="icon-button" title="Refresh file list" onClick={board.refreshFileExplorer}>
          ↻
        </button>
      </div>
      {settings.usesGit && running > 0 && (
        <p className="note">Agents run in an isolated worktree — new files appear here after you approve and merge.</p>
      )}
      {!path ? (
        <p className="muted">Set a project path in Settings to browse files.</p>
      ) : listing.error ? (
        <p className="error-text">{listing.error}</p>
      ) : listing.entries === null ? (
        <p className="muted">Loading…</p>
      ) : (
        <TreeLevel key={revision} entries={listing.entries} depth={0} tick={tick} />
      )}
    </div>
  );
}
