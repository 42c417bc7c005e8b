// The comments shown under a diff row, and the editor that writes or changes one. What is typed
// into an editor is kept as a draft under its key until it is saved or cancelled, so closing the
// review and opening it again brings the editor back with the text.
import { useState, type KeyboardEvent } from 'react';
import { hasDraft, useDraft } from '../drafts';
import type { PlacedComment } from './comments';
import { PencilIcon, TrashIcon } from './icons';
import { COMMENT_PLACEHOLDER } from './reviewText';

interface EditorProps {
  draftKey: string;
  initial: string;
  saveLabel: string;
  onSave: (body: string) => void;
  onCancel: () => void;
}

export function CommentEditor({ draftKey, initial, saveLabel, onSave, onCancel }: EditorProps) {
  const [body, setBody, discardBody] = useDraft(draftKey, () => initial);
  const blank = body.trim() === '';
  const save = () => {
    if (blank) return;
    discardBody();
    onSave(body.trim());
  };
  const cancel = () => {
    discardBody();
    onCancel();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      save();
    } else if (event.key === 'Escape') {
      // The editor closes, not the dialog around it.
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      cancel();
    }
  };
  return (
    <div className="comment-editor">
      <textarea
        autoFocus
        rows={3}
        value={body}
        placeholder={COMMENT_PLACEHOLDER}
        aria-label="Comment"
        onChange={(event) => setBody(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="comment-editor-buttons">
        <button type="button" className="button small" onClick={cancel}>
          Cancel
        </button>
        <button type="button" className="button small primary" disabled={blank} onClick={save}>
          {saveLabel}
        </button>
      </div>
    </div>
  );
}

export const editDraftKey = (cardId: string, commentId: string) => `comment-edit:${cardId}:${commentId}`;

interface ThreadProps {
  cardId: string;
  comments: readonly PlacedComment[];
  onEdit: (id: string, body: string) => void;
  onDelete: (id: string) => void;
}

export function CommentThread({ cardId, comments, onEdit, onDelete }: ThreadProps) {
  const [editing, setEditing] = useState<string | null>(
    () => comments.find(({ comment }) => hasDraft(editDraftKey(cardId, comment.id)))?.comment.id ?? null,
  );
  return (
    <div className="comment-thread">
      {comments.map(({ comment, status }) =>
        editing === comment.id ? (
          <CommentEditor
            key={comment.id}
            draftKey={editDraftKey(cardId, comment.id)}
            initial={comment.body}
            saveLabel="Save"
            onSave={(body) => {
              onEdit(comment.id, body);
              setEditing(null);
            }}
            onCancel={() => setEditing(null)}
          />
        ) : (
          <article key={comment.id} className="review-comment">
            <div className="review-comment-body">
              {status === 'moved' && <span className="comment-tag">moved</span>}
              <span className="pre-line">{comment.body}</span>
            </div>
            <div className="review-comment-buttons">
              <button
                type="button"
                className="icon-button"
                aria-label="Edit comment"
                title="Edit comment"
                onClick={() => setEditing(comment.id)}
              >
                <PencilIcon />
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label="Delete comment"
                title="Delete comment"
                onClick={() => onDelete(comment.id)}
              >
                <TrashIcon />
              </button>
            </div>
          </article>
        ),
      )}
    </div>
  );
}
