// The lower part of a review of a card in "in-review": the comments waiting to be sent, the
// follow-ups sent so far and the field for the next one, whose text outlives the dialog until it
// is sent.
import { type KeyboardEvent } from 'react';
import type { FollowUp } from '../../board/types';
import { useDraft } from '../drafts';
import type { PlacedComment } from './comments';
import { commentsHeading, FOLLOW_UP_PLACEHOLDER, sendCommentsLabel, STALE_TOOLTIP } from './reviewText';

interface CommentListProps {
  placed: readonly PlacedComment[];
  busy: string | null;
  onShow: (placed: PlacedComment) => void;
  onDelete: (id: string) => void;
  onSend: () => void;
}

export function PendingComments({ placed, busy, onShow, onDelete, onSend }: CommentListProps) {
  return (
    <section className="pending-comments" aria-label="Review comments">
      <h3>{commentsHeading(placed.length)}</h3>
      <ul>
        {placed.map((entry) => (
          <li key={entry.comment.id}>
            <button type="button" className="link-button mono" onClick={() => onShow(entry)}>
              {entry.comment.path}:{entry.line}
            </button>
            {entry.status === 'stale' && (
              <span className="comment-tag stale" title={STALE_TOOLTIP}>
                stale
              </span>
            )}
            <span className="pending-comment-body">{entry.comment.body}</span>
            <button
              type="button"
              className="icon-button"
              aria-label="Delete comment"
              title="Delete comment"
              disabled={busy !== null}
              onClick={() => onDelete(entry.comment.id)}
            >
              ✕
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className="button primary" disabled={busy !== null} onClick={onSend}>
        {busy === 'comments' ? 'Sending…' : sendCommentsLabel(placed.length)}
      </button>
    </section>
  );
}

interface FollowUpProps {
  cardId: string;
  followUps: readonly FollowUp[];
  busy: string | null;
  onSend: (text: string) => Promise<boolean>;
}

export function FollowUpField({ cardId, followUps, busy, onSend }: FollowUpProps) {
  const [text, setText, discardText] = useDraft(`follow-up:${cardId}`, () => '');
  const send = async () => {
    if (busy !== null) return;
    if (await onSend(text)) {
      discardText();
      setText('');
    }
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      void send();
    }
  };
  return (
    <section className="follow-up" aria-label="Follow-up">
      {followUps.length > 0 && (
        <ul className="earlier-follow-ups">
          {followUps.map((entry) => (
            <li key={`${entry.at}-${entry.text}`}>↩ {entry.text}</li>
          ))}
        </ul>
      )}
      <div className="follow-up-row">
        <textarea
          rows={2}
          value={text}
          placeholder={FOLLOW_UP_PLACEHOLDER}
          aria-label="Follow-up instruction"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <button type="button" className="button" disabled={busy !== null} onClick={() => void send()}>
          {busy === 'follow-up' ? 'Sending…' : 'Send follow-up'}
        </button>
      </div>
    </section>
  );
}
