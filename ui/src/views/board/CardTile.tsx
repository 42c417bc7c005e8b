// One card on the board. The tile reads its own card from the board (so a change to another card
// leaves it alone), starts the card's diff stats poller while it is shown, and offers the buttons
// that boardLogic.tileButtons allows.
import { memo, useEffect, useState, type MouseEvent } from 'react';
import { activeProject } from '../../board/operations';
import { board, boardStore, useBoard } from '../../board/store';
import { IMPORTED_WITHOUT_WORKTREE } from '../../board/transfer';
import type { Card, ProjectSettings } from '../../board/types';
import { engine } from '../../engine/index';
import { diffStatsPollKey, startDiffStatsPoller } from '../../engine/pollers';
import { partnerStatus } from '../../engine/race';
import { dialogStore } from '../dialogs';
import * as actions from './actions';
import { AgentPicker } from './AgentPicker';
import {
  attachedFilesText,
  queueLabel,
  raceLabel,
  raceTooltip,
  shellButtonLabel,
  showsAgentPicker,
  tileButtons,
  type TileButton,
} from './boardLogic';
import { beginGripDrag } from './drag';
import { useInstalledBinaries } from './hooks';
import { RaceMenu } from './RaceMenu';
import { RunningPanel, StoppedOutput } from './RunningPanel';
import { activeCard, activePartner, activeQueuePosition } from './selectors';
import { TileBadges } from './TileBadges';

const sharedBoard = { store: boardStore, actions: board };

function useDiffStatsPoller(card: Card, settings: ProjectSettings): void {
  const key = diffStatsPollKey(card, settings);
  const cardId = card.id;
  useEffect(() => startDiffStatsPoller(sharedBoard, engine, cardId), [cardId, key]);
}

const simpleButtons: Partial<Record<TileButton, { label: string; run: (cardId: string) => unknown }>> = {
  start: { label: 'Start agent', run: actions.startFromBoard },
  leaveQueue: { label: 'Leave queue', run: actions.leaveQueue },
  runAgain: { label: 'Run again', run: actions.runAgain },
  stop: { label: 'Stop Agent', run: actions.stopAgent },
  sendBack: { label: 'Send back to Tasks', run: actions.sendBackToTasks },
  moveToReview: { label: 'Move to Review', run: actions.moveToReview },
  archive: { label: 'Archive', run: (cardId) => board.archiveCard(cardId) },
  restore: { label: 'Restore', run: (cardId) => board.restoreCard(cardId) },
};

function TileButtons({ card, installed }: { card: Card; installed: ReadonlySet<string> }) {
  const [opening, setOpening] = useState(false);
  const buttons = tileButtons(card, { presetInstalled: installed.size > 0 });
  if (buttons.length === 0) return null;
  const openShell = async () => {
    setOpening(true);
    try {
      await actions.openShell(card.id);
    } finally {
      setOpening(false);
    }
  };
  return (
    <div className="tile-buttons">
      {buttons.map((button) => {
        if (button === 'race') return <RaceMenu key={button} cardId={card.id} installed={installed} />;
        if (button === 'openShell') {
          return (
            <button key={button} type="button" className="tile-button" disabled={opening} onClick={() => void openShell()}>
              {shellButtonLabel(card, opening)}
            </button>
          );
        }
        const simple = simpleButtons[button];
        if (!simple) return null;
        return (
          <button
            key={button}
            type="button"
            className={`tile-button ${button === 'start' ? 'primary' : ''} ${button === 'stop' ? 'danger' : ''}`}
            onClick={() => void simple.run(card.id)}
          >
            {simple.label}
          </button>
        );
      })}
    </div>
  );
}

function RaceLine({ cardId }: { cardId: string }) {
  const partner = useBoard((state) => activePartner(state, cardId));
  return (
    <div className="tile-race" title={raceTooltip(partner?.title)}>
      {raceLabel(partner === undefined ? undefined : partnerStatus(partner))}
    </div>
  );
}

function ReviewFooter({ card, settings }: { card: Card; settings: ProjectSettings }) {
  const path = card.agentWorkspacePath ?? card.worktreePath;
  return (
    <div className="tile-review-footer">
      <button type="button" className="tile-button primary" onClick={() => actions.openReviewOf(card.id)}>
        Review Diff
      </button>
      {settings.usesGit && path !== undefined && (
        <div className="tile-path" title={path}>
          <bdi>{path}</bdi>
        </div>
      )}
      {card.agentHasChanges === false && (
        <div className="tile-warning">No file changes detected — check agent output before merging.</div>
      )}
    </div>
  );
}

// Clicks on the tile's own controls, or inside a menu it opened (React passes those through the
// portal), do not select the tile.
function selectsTile(event: MouseEvent<HTMLElement>): boolean {
  const target = event.target as HTMLElement;
  return event.currentTarget.contains(target) && target.closest('button, a, input, pre') === null;
}

export const CardTile = memo(function CardTile({ cardId, preview = false }: { cardId: string; preview?: boolean }) {
  const card = useBoard((state) => activeCard(state, cardId));
  const settings = useBoard((state) => activeProject(state)?.settings);
  const queuePosition = useBoard((state) => activeQueuePosition(state, cardId));
  const focused = useBoard((state) => state.focusedCardId === cardId);
  const contextTarget = useBoard((state) => state.contextTargetCardId === cardId);
  const installed = useInstalledBinaries();
  if (!card || !settings) return null;
  return (
    <TileBody
      card={card}
      settings={settings}
      queuePosition={queuePosition}
      ringed={focused || contextTarget}
      installed={installed}
      preview={preview}
    />
  );
});

interface TileBodyProps {
  card: Card;
  settings: ProjectSettings;
  queuePosition: number;
  ringed: boolean;
  installed: ReadonlySet<string>;
  preview: boolean;
}

function TileBody({ card, settings, queuePosition, ringed, installed, preview }: TileBodyProps) {
  const running = card.agentStatus === 'running';
  const draggable = card.archived !== true && !preview;
  const classes = [
    'card-tile',
    ringed ? 'ringed' : '',
    running ? 'running' : '',
    card.archived === true ? 'archived' : '',
    card.queued === true ? 'queued' : '',
    preview ? 'preview' : '',
  ].join(' ');
  const files = attachedFilesText(card.attachedFiles.length);
  return (
    <article
      id={preview ? undefined : `zarn-card-${card.id}`}
      data-tile
      className={classes}
      aria-label={card.title}
      onClick={(event) => !preview && selectsTile(event) && actions.selectTile(card.id)}
    >
      {!preview && <DiffStatsPoller card={card} settings={settings} />}
      <div className="tile-head">
        <span
          className={`tile-grip ${draggable ? '' : 'disabled'}`}
          title={draggable ? 'Drag to move' : undefined}
          aria-hidden="true"
          onPointerDown={draggable ? (event) => beginGripDrag(event, card.id, actions.dropCard) : undefined}
          onMouseDown={(event) => event.preventDefault()}
        >
          ⠿
        </span>
        <button
          type="button"
          className="tile-title"
          title={card.title}
          onClick={() => dialogStore.setState({ editingCardId: card.id })}
        >
          {card.title}
        </button>
      </div>
      {card.queued === true && <div className="tile-queue">{queueLabel(queuePosition)}</div>}
      {card.raceGroupId !== undefined && <RaceLine cardId={card.id} />}
      {card.description.trim() !== '' && (
        <p className={`tile-description ${card.columnId === 'in-review' ? 'one-line' : 'two-lines'}`}>
          {card.description}
        </p>
      )}
      {showsAgentPicker(card) && <AgentPicker card={card} settings={settings} />}
      {files !== '' && <div className="tile-files">{files}</div>}
      <TileBadges card={card} settings={settings} />
      {card.importedWithoutWorktree === true && <div className="tile-warning">{IMPORTED_WITHOUT_WORKTREE}</div>}
      {running && <RunningPanel cardId={card.id} startedAt={card.agentStartedAt} />}
      {!running && card.columnId === 'in-progress' && <StoppedOutput cardId={card.id} storedLog={card.agentLog} />}
      <TileButtons card={card} installed={installed} />
      {card.columnId === 'in-review' && <ReviewFooter card={card} settings={settings} />}
    </article>
  );
}

function DiffStatsPoller({ card, settings }: { card: Card; settings: ProjectSettings }) {
  useDiffStatsPoller(card, settings);
  return null;
}
