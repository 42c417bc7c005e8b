// Two attempts at one task side by side; the user merges the better one and the race settles
// the other.
import { useEffect, useMemo, useState } from 'react';
import { boardStore, useBoard } from '../../board/store';
import type { Card, ProjectSettings } from '../../board/types';
import { branchNameOf } from '../../board/operations';
import { resolveAgent } from '../../agents/resolve';
import { findCard, findCardProject } from '../../engine/boardAccess';
import { racePartner } from '../../engine/race';
import { Dialog } from '../shell/Dialog';
import { errorMessage } from '../../util/errorMessage';
import { FileList } from './FileList';
import { PatchView } from './PatchView';
import { diffTotals } from './reviewText';
import { useCardDiff } from './useCardDiff';
import { reviewActions } from './wiring';
import './review.css';

function agentLabel(card: Card, settings: ProjectSettings): string {
  const agent = resolveAgent(card, settings);
  const model =
    agent.agentId === 'claude' ? card.claudeModel : agent.agentId === 'opencode' ? card.openCodeModel : undefined;
  return model ? `${agent.name} · ${model}` : agent.name;
}

interface SideProps {
  card: Card;
  settings: ProjectSettings;
  merging: string | null;
  onPick: () => void;
}

function RaceSide({ card, settings, merging, onPick }: SideProps) {
  const { loading, error, diff } = useCardDiff(card, settings, {
    withSync: false,
    reload: 0,
    paused: merging !== null,
  });
  const files = useMemo(() => diff?.files ?? [], [diff]);
  const [selectedPath, setSelectedPath] = useState<string | null>(null);
  useEffect(() => setSelectedPath(files[0]?.path ?? null), [files]);
  const selected = files.find((file) => file.path === selectedPath);
  const branch = branchNameOf(card);

  return (
    <section className="race-side" aria-label={card.title}>
      <header className="race-side-header">
        <h3 title={card.title}>{card.title}</h3>
        <p className="muted">
          {agentLabel(card, settings)} · <span className="mono">{branch}</span>
        </p>
        {diff && <p className="race-totals mono">{diffTotals(files)}</p>}
      </header>
      <div className="race-side-body">
        {loading && <p className="muted">Loading changes…</p>}
        {!loading && error !== null && <p className="error-text">{error}</p>}
        {!loading && error === null && files.length === 0 && (
          <p className="muted">No file changes detected for this attempt.</p>
        )}
        {!loading && files.length > 0 && (
          <FileList files={files} selectedPath={selectedPath} onSelect={setSelectedPath}>
            {selected ? (
              <PatchView key={selected.path} file={selected} />
            ) : (
              <p className="muted patch-empty">Select a file to view its diff.</p>
            )}
          </FileList>
        )}
      </div>
      <button
        type="button"
        className="button primary"
        disabled={merging !== null || loading || error !== null}
        onClick={onPick}
      >
        {merging === card.id ? 'Merging…' : settings.usesGit ? 'Approve & Merge this side' : 'Pick this side'}
      </button>
    </section>
  );
}

export function RaceCompareDialog({ cardId, onClose }: { cardId: string; onClose: () => void }) {
  // The pair stays as opened while a merge settles the race and takes the group off both cards.
  const [partnerId] = useState(() => {
    const state = boardStore.getState();
    const current = findCard(state, cardId);
    return current ? racePartner(findCardProject(state, cardId)?.cards ?? [], current)?.id : undefined;
  });
  const card = useBoard((state) => findCard(state, cardId));
  const partner = useBoard((state) => (partnerId === undefined ? undefined : findCard(state, partnerId)));
  const settings = useBoard((state) => findCardProject(state, cardId)?.settings);
  const [merging, setMerging] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const sides = [card, partner].filter((side): side is Card => side !== undefined);

  if (!settings || sides.length === 0) return null;

  async function pick(sideId: string): Promise<void> {
    setMerging(sideId);
    setError(null);
    try {
      await reviewActions.pickRaceSide(sideId);
      onClose();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setMerging(null);
    }
  }

  return (
    <Dialog
      title="Compare race — pick the attempt to merge"
      onClose={merging === null ? onClose : undefined}
      className="review-dialog race-dialog"
    >
      {error !== null && (
        <p className="error-text review-error" role="alert">
          {error}
        </p>
      )}
      <div className="race-sides">
        {sides.map((side) => (
          <RaceSide key={side.id} card={side} settings={settings} merging={merging} onPick={() => void pick(side.id)} />
        ))}
      </div>
      <footer className="dialog-footer">
        <button type="button" className="button" disabled={merging !== null} onClick={onClose}>
          Close
        </button>
      </footer>
    </Dialog>
  );
}
