// The review of one card: its diff file by file with line comments, how its branch stands
// against the base branch, follow-ups, and the decision (merge, pull request, discard). It reads
// the card live from the board, so its buttons follow the card's column. A comment being written
// when the review closes comes back, with its text, under the same row when it opens again.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { baseBranchOf } from '../../board/operations';
import { useBoard } from '../../board/store';
import { findCard, findCardProject } from '../../engine/boardAccess';
import { discardDraft, hasDraft, keepDraft, readDraft } from '../drafts';
import { Dialog } from '../shell/Dialog';
import { errorMessage } from '../../util/errorMessage';
import {
  commentOnRow,
  placeComments,
  promptComments,
  reviewCommentsPrompt,
  rowAtSpot,
  spotOfRow,
  unplacedComments,
  withEditedComment,
  withoutComment,
  type CommentSpot,
  type PlacedComment,
} from './comments';
import { CommentEditor, CommentThread } from './CommentThread';
import { FileList } from './FileList';
import { linesOf, type DiffLine } from './patch';
import { PatchView } from './PatchView';
import { FollowUpField, PendingComments } from './ReviewFooter';
import { actionRules, EMPTY_FOLDER_HINT, EMPTY_GIT_HINT, reviewTitle, syncNotice } from './reviewText';
import { SyncNoticeView } from './SyncNotice';
import { useCardDiff } from './useCardDiff';
import { reviewActions } from './wiring';
import './review.css';

type BusyAction = 'merge' | 'pr' | 'discard' | 'update' | 'abort' | 'resolve' | 'comments' | 'follow-up';

const spotDraftKey = (cardId: string) => `comment-at:${cardId}`;
const newCommentDraftKey = (cardId: string, spot: CommentSpot) =>
  `comment:${cardId}:${spot.side}:${spot.line}:${spot.anchorHash}:${spot.path}`;

type Composing = { path: string; row: DiffLine };

// The comment left half-written at the last closing, when its text is kept and its row is in
// this diff.
function keptComposing(cardId: string, files: readonly { path: string; patch: string }[]): Composing | null {
  const spot = readDraft<CommentSpot>(spotDraftKey(cardId));
  if (!spot || !hasDraft(newCommentDraftKey(cardId, spot))) return null;
  const file = files.find((entry) => entry.path === spot.path);
  const row = file && rowAtSpot(spot, linesOf(file));
  return row ? { path: spot.path, row } : null;
}

export function ReviewDialog({ cardId, onClose }: { cardId: string; onClose: () => void }) {
  const card = useBoard((state) => findCard(state, cardId));
  const settings = useBoard((state) => findCardProject(state, cardId)?.settings);
  const [reload, setReload] = useState(0);
  const [busy, setBusy] = useState<BusyAction | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [selectedPath, setSelectedPath] = useState<string | null>(null);
  const [composing, setComposing] = useState<Composing | null>(null);
  const [reveal, setReveal] = useState<{ path: string; index: number } | null>(null);

  const inReview = card?.columnId === 'in-review';
  const usesGit = settings?.usesGit ?? false;
  const {
    loading,
    error: loadError,
    diff,
    sync,
  } = useCardDiff(card, settings, {
    withSync: inReview && usesGit,
    reload,
    paused: busy !== null,
  });

  useEffect(() => {
    const kept = diff && inReview ? keptComposing(cardId, diff.files) : null;
    setSelectedPath(kept?.path ?? diff?.files[0]?.path ?? null);
    setComposing(kept);
  }, [cardId, diff, inReview]);

  const files = useMemo(() => diff?.files ?? [], [diff]);
  const filesByPath = useMemo(() => new Map(files.map((file) => [file.path, file])), [files]);
  const rowsOf = useCallback(
    (path: string) => {
      const file = filesByPath.get(path);
      return file ? linesOf(file) : undefined;
    },
    [filesByPath],
  );
  const comments = card?.reviewComments;
  const placed = useMemo(
    () => (diff ? placeComments(comments ?? [], rowsOf) : unplacedComments(comments ?? [])),
    [comments, diff, rowsOf],
  );
  const commentCounts = useMemo(() => {
    const counts = new Map<string, number>();
    for (const comment of comments ?? []) counts.set(comment.path, (counts.get(comment.path) ?? 0) + 1);
    return counts;
  }, [comments]);

  if (!card || !settings) return null;
  const baseBranch = baseBranchOf(settings);
  const selectedFile = selectedPath === null ? undefined : filesByPath.get(selectedPath);
  const onSelectedFile = placed.filter((entry) => entry.index !== -1 && entry.comment.path === selectedPath);
  const pinnedRows = new Set(onSelectedFile.map((entry) => entry.index));
  if (composing && composing.path === selectedPath) pinnedRows.add(composing.row.index);

  const rules = actionRules({
    usesGit,
    busy: busy !== null,
    loading,
    mergeInProgress: sync?.mergeInProgress ?? false,
    fileCount: files.length,
    agentHasChanges: card.agentHasChanges,
  });
  const notice = loading ? null : syncNotice(sync, baseBranch);

  async function run(kind: BusyAction, action: () => Promise<unknown>, after: () => void): Promise<boolean> {
    setBusy(kind);
    setActionError(null);
    try {
      await action();
      after();
      return true;
    } catch (error) {
      setActionError(errorMessage(error));
      return false;
    } finally {
      setBusy(null);
    }
  }
  const reloadAfter = () => setReload((count) => count + 1);

  const setComments = reviewActions.setComments.bind(null, cardId);
  const compose = (next: Composing | null) => {
    setComposing(next);
    if (next) keepDraft(spotDraftKey(cardId), spotOfRow(next.path, next.row));
    else discardDraft(spotDraftKey(cardId));
  };
  const saveNewComment = (body: string) => {
    if (!composing) return;
    setComments([...(comments ?? []), commentOnRow(composing.path, composing.row, body, Date.now())]);
    compose(null);
  };
  const renderBelow = (row: DiffLine) => (
    <div className="patch-below">
      <CommentThread
        cardId={cardId}
        comments={onSelectedFile.filter((entry) => entry.index === row.index)}
        onEdit={(id, body) => setComments(withEditedComment(comments ?? [], id, body))}
        onDelete={(id) => setComments(withoutComment(comments ?? [], id))}
      />
      {composing?.path === selectedPath && composing?.row.index === row.index && (
        <CommentEditor
          draftKey={newCommentDraftKey(cardId, spotOfRow(composing.path, composing.row))}
          initial=""
          saveLabel="Add comment"
          onSave={saveNewComment}
          onCancel={() => compose(null)}
        />
      )}
    </div>
  );
  const showComment = (entry: PlacedComment) => {
    setSelectedPath(entry.comment.path);
    if (entry.index !== -1) setReveal({ path: entry.comment.path, index: entry.index });
  };
  const sendComments = () =>
    run(
      'comments',
      () => reviewActions.sendComments(cardId, reviewCommentsPrompt(promptComments(placed, rowsOf))),
      onClose,
    );

  return (
    <Dialog
      title={reviewTitle(usesGit, card.title)}
      onClose={busy === null ? onClose : undefined}
      className="review-dialog"
    >
      <div className="review-content">
        {loading && <p className="muted review-loading">Loading changes...</p>}
        {loadError !== null && !loading && <p className="error-text">{loadError}</p>}
        {notice && (
          <SyncNoticeView
            notice={notice}
            busy={busy}
            onResolve={() =>
              notice.kind === 'conflicts' &&
              void run('resolve', () => reviewActions.askAgentToResolve(cardId, notice.conflicts), onClose)
            }
            onAbort={() => void run('abort', () => reviewActions.abortUpdate(cardId), reloadAfter)}
            onUpdate={() => void run('update', () => reviewActions.updateFromBase(cardId), reloadAfter)}
          />
        )}
        {!loading && files.length > 0 && (
          <FileList files={files} selectedPath={selectedPath} onSelect={setSelectedPath} commentCounts={commentCounts}>
            {selectedFile ? (
              <PatchView
                key={selectedFile.path}
                file={selectedFile}
                pinnedRows={pinnedRows}
                renderBelow={renderBelow}
                onComment={inReview ? (row) => compose({ path: selectedFile.path, row }) : undefined}
                reveal={reveal?.path === selectedFile.path ? reveal : null}
              />
            ) : (
              <p className="muted patch-empty">Select a file to view its diff.</p>
            )}
          </FileList>
        )}
        {!loading && diff?.statusSummary && <pre className="status-summary mono">{diff.statusSummary}</pre>}
        {!loading && loadError === null && files.length === 0 && (
          <div className="review-empty">
            <p>No file changes detected for this task.</p>
            <p className="muted">{usesGit ? EMPTY_GIT_HINT : EMPTY_FOLDER_HINT}</p>
            {card.worktreePath !== undefined && <p className="mono muted">{card.worktreePath}</p>}
          </div>
        )}
      </div>
      {inReview && (
        <div className="review-lower">
          {placed.length > 0 && (
            <PendingComments
              placed={placed}
              busy={busy}
              onShow={showComment}
              onDelete={(id) => setComments(withoutComment(comments ?? [], id))}
              onSend={() => void sendComments()}
            />
          )}
          <FollowUpField
            cardId={cardId}
            followUps={card.followUps ?? []}
            busy={busy}
            onSend={(text) => run('follow-up', () => reviewActions.sendFollowUp(cardId, text), onClose)}
          />
        </div>
      )}
      {actionError !== null && (
        <p className="error-text review-error" role="alert">
          {actionError}
        </p>
      )}
      <footer className="dialog-footer review-buttons">
        <button
          type="button"
          className="button danger"
          disabled={rules.othersDisabled}
          onClick={() => void run('discard', () => reviewActions.discard(cardId), onClose)}
        >
          {busy === 'discard' ? 'Discarding…' : 'Reject & Discard'}
        </button>
        <span className="review-buttons-gap" />
        <button type="button" className="button" disabled={rules.othersDisabled} onClick={onClose}>
          Close
        </button>
        {rules.showCreatePr && (
          <button
            type="button"
            className="button"
            disabled={rules.createPrDisabled}
            onClick={() => void run('pr', () => reviewActions.createPullRequest(cardId), onClose)}
          >
            {busy === 'pr' ? 'Creating PR…' : 'Create PR'}
          </button>
        )}
        <button
          type="button"
          className="button primary"
          disabled={rules.mergeDisabled}
          onClick={() => void run('merge', () => reviewActions.approveAndMerge(cardId), onClose)}
        >
          {busy === 'merge' ? rules.mergeBusyLabel : rules.mergeLabel}
        </button>
      </footer>
    </Dialog>
  );
}
