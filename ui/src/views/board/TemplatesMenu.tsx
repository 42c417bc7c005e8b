// The Tasks column's menu of card templates: choosing one adds a card with its fields.
import { useCallback, useRef, useState } from 'react';
import { board } from '../../board/store';
import type { CardTemplate } from '../../board/types';
import { AGENT_MENU_WIDTH } from './boardLogic';
import { PopupMenu } from './PopupMenu';

function addFromTemplate(template: CardTemplate): void {
  board.addCard({
    title: template.title,
    description: template.description,
    attachedFiles: [...template.attachedFiles],
    ...(template.agentId === undefined ? {} : { agentId: template.agentId }),
    ...(template.openCodeModel === undefined ? {} : { openCodeModel: template.openCodeModel }),
    ...(template.claudeModel === undefined ? {} : { claudeModel: template.claudeModel }),
    ...(template.agentModel === undefined ? {} : { agentModel: template.agentModel }),
    ...(template.devServerUrl === undefined ? {} : { devServerUrl: template.devServerUrl }),
  });
}

export function TemplatesMenu({ templates }: { templates: CardTemplate[] }) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const remove = (id: string) =>
    board.updateSettings({ cardTemplates: templates.filter((template) => template.id !== id) });
  return (
    <>
      <button
        ref={button}
        type="button"
        className="column-action icon"
        title="New card from template"
        aria-label="New card from template"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
      >
        ▾
      </button>
      {open && (
        <PopupMenu anchor={button} width={AGENT_MENU_WIDTH + 32} heading="Templates" onClose={close}>
          {templates.map((template) => (
            <div key={template.id} className="popup-menu-row">
              <button
                type="button"
                role="menuitem"
                className="popup-menu-item"
                onClick={() => {
                  setOpen(false);
                  addFromTemplate(template);
                }}
              >
                <span className="popup-menu-label">{template.name}</span>
              </button>
              <button
                type="button"
                className="popup-menu-delete"
                title="Delete template"
                aria-label={`Delete template ${template.name}`}
                onClick={() => remove(template.id)}
              >
                ×
              </button>
            </div>
          ))}
        </PopupMenu>
      )}
    </>
  );
}
