// The New Card and Edit Card dialog. It reads the card once when it opens: output of a running
// agent that changes the card meanwhile is not merged into the fields being edited. Fields typed
// and not saved stay as a draft when the dialog is closed any way but Cancel, and the next opening
// (of the same card, or of a new card in the same project) shows them again.
import { useCallback, useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { agentLogStore } from '../../board/agentLog';
import { activeSettings, getCard } from '../../board/operations';
import { board, boardStore, useBoard } from '../../board/store';
import type { Card } from '../../board/types';
import { bannerStore } from '../../engine/banner';
import { useDraft } from '../drafts';
import { Dialog } from '../shell/Dialog';
import { AgentChooser } from './AgentChooser';
import {
  ADDRESS_HINT,
  addAttachedPaths,
  cardPatchFromForm,
  chooseAgent,
  devServerAddressError,
  formFromCard,
  newCardFromForm,
  templateFromForm,
  withTemplate,
  type CardForm,
} from './cardForm';
import { ContextFiles } from './ContextFiles';
import { deleteButtonText, deleteCard, type DeleteStage } from './deleteCard';
import './cards.css';

export const TEMPLATE_SAVED_MS = 2000;

const sharedBoard = { store: boardStore, actions: board };

function DeleteButton({ card, onDeleted, onError }: { card: Card; onDeleted: () => void; onError: (message: string) => void }) {
  const [stage, setStage] = useState<DeleteStage>('idle');
  const running = card.agentStatus === 'running';

  const click = async () => {
    if (stage === 'idle') {
      setStage('armed');
      return;
    }
    setStage('deleting');
    onError('');
    try {
      const notice = await deleteCard(sharedBoard, agentLogStore, card.id);
      if (notice !== '') bannerStore.setBanner(notice, 'info');
      onDeleted();
    } catch (error) {
      onError(String(error));
      setStage('idle');
    }
  };

  return (
    <>
      <button
        type="button"
        className={`button ${stage === 'idle' ? '' : 'danger'}`}
        disabled={running || stage === 'deleting'}
        onClick={() => void click()}
      >
        {deleteButtonText(stage, card)}
      </button>
      {running && <span className="hint card-delete-note">Stop the agent first.</span>}
    </>
  );
}

export function CardDialog({ cardId, onClose }: { cardId?: string; onClose: () => void }) {
  const settings = useBoard(activeSettings);
  const liveCard = useBoard((state) => (cardId === undefined ? undefined : getCard(state, cardId)));
  const [editing] = useState(() => (cardId === undefined ? undefined : board.getCard(cardId)));
  const [draftKey] = useState(() =>
    cardId === undefined ? `new-card:${boardStore.getState().activeProjectId ?? ''}` : `edit-card:${cardId}`,
  );
  const [form, setForm, discardDraft] = useDraft<CardForm>(draftKey, () =>
    formFromCard(editing, activeSettings(boardStore.getState())),
  );
  const [addressError, setAddressError] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [templateSaved, setTemplateSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const ids = { title: useId(), description: useId(), address: useId() };
  const titleBlank = form.title.trim() === '';

  useEffect(() => {
    if (cardId !== undefined && !editing) onClose();
  }, [cardId, editing, onClose]);
  useEffect(() => () => clearTimeout(savedTimer.current), []);

  const change = (patch: Partial<CardForm>) => setForm((current) => ({ ...current, ...patch }));
  const addFiles = useCallback(
    (paths: string[]) => setForm((current) => ({ ...current, attachedFiles: addAttachedPaths(current.attachedFiles, paths) })),
    [setForm],
  );
  const discardAndClose = () => {
    discardDraft();
    onClose();
  };

  // The address is checked before anything is written; a refusal stands under its field.
  const checkedAddress = (): boolean => {
    const refusal = devServerAddressError(form.devServerUrl);
    setAddressError(refusal);
    return refusal === null;
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (titleBlank || !checkedAddress()) return;
    const current = activeSettings(boardStore.getState());
    if (editing) board.updateCard(editing.id, cardPatchFromForm(form, current));
    else board.addCard(newCardFromForm(form, current));
    discardDraft();
    onClose();
  };

  const saveTemplate = () => {
    if (titleBlank || !checkedAddress()) return;
    const current = activeSettings(boardStore.getState());
    const template = templateFromForm(form, current, crypto.randomUUID());
    board.updateSettings({ cardTemplates: withTemplate(current.cardTemplates, template) });
    setTemplateSaved(true);
    clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setTemplateSaved(false), TEMPLATE_SAVED_MS);
  };

  return (
    <Dialog title={editing ? 'Edit Card' : 'New Card'} onClose={onClose} className="card-dialog">
      <form className="card-form" onSubmit={save}>
        <div className="card-form-fields">
          <div className="field">
            <label className="field-label" htmlFor={ids.title}>
              Title
            </label>
            <input
              id={ids.title}
              value={form.title}
              placeholder="Fix header padding"
              autoFocus={!editing}
              onChange={(event) => change({ title: event.target.value })}
            />
          </div>
          <div className="field">
            <label className="field-label" htmlFor={ids.description}>
              Description
            </label>
            <textarea
              id={ids.description}
              rows={4}
              value={form.description}
              placeholder="Describe the task for the agent (Markdown supported)"
              onChange={(event) => change({ description: event.target.value })}
            />
          </div>
          <div className="field">
            <label className="field-label" htmlFor={ids.address}>
              Dev server URL (optional)
            </label>
            <input
              id={ids.address}
              value={form.devServerUrl}
              placeholder="http://localhost:3000"
              aria-invalid={addressError !== null}
              onChange={(event) => {
                change({ devServerUrl: event.target.value });
                setAddressError(null);
              }}
            />
            {addressError ? <p className="error-text">{addressError}</p> : <p className="hint">{ADDRESS_HINT}</p>}
          </div>
          <AgentChooser
            fields={form}
            settings={settings}
            onAgent={(agentId) => setForm((current) => chooseAgent(current, agentId))}
            onModel={(model) => change({ model })}
            onOpenCodeModel={(openCodeModel) => change({ openCodeModel })}
          />
          <ContextFiles
            files={form.attachedFiles}
            projectPath={settings.projectPath}
            onAdd={addFiles}
            onRemove={(path) =>
              setForm((current) => ({ ...current, attachedFiles: current.attachedFiles.filter((file) => file !== path) }))
            }
          />
          {error && <p className="error-text pre-line card-error">{error}</p>}
        </div>
        <footer className="dialog-footer card-footer">
          {editing && liveCard && <DeleteButton card={liveCard} onDeleted={discardAndClose} onError={setError} />}
          <span className="spacer" />
          <button
            type="button"
            className="button"
            disabled={titleBlank}
            title="Save this card's fields as a reusable template"
            onClick={saveTemplate}
          >
            {templateSaved ? 'Saved ✓' : 'Save as template'}
          </button>
          <button type="button" className="button" onClick={discardAndClose}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={titleBlank}>
            {editing ? 'Save' : 'Create'}
          </button>
        </footer>
      </form>
    </Dialog>
  );
}
