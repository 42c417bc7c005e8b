// The in-page file and folder picker of browser mode, where the page cannot reach the desktop's
// dialogs: a modal list of one folder at a time, browsed through the core's folder listing.
// Plain DOM, so the bridge does not depend on the page's view library.

export interface PickerOptions {
  mode: 'file' | 'folder' | 'save';
  multiple: boolean;
  title: string;
  startPath: string;
  extensions: string[];
}

interface Listing {
  path: string;
  parent: string | null;
  entries: { name: string; path: string; is_dir: boolean }[];
}

export type ListFolder = (path: string) => Promise<unknown>;

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  properties: Partial<HTMLElementTagNameMap[K]> = {},
  style: Partial<CSSStyleDeclaration> = {},
): HTMLElementTagNameMap[K] {
  const node = Object.assign(document.createElement(tag), properties);
  Object.assign(node.style, style);
  return node;
}

function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

// Resolves with the chosen paths, or null when cancelled.
export function showPicker(options: PickerOptions, listFolder: ListFolder): Promise<string[] | null> {
  return new Promise((resolve) => {
    // Dressed as the page's own dialogs (shell.css), named by its heading.
    const overlay = element('div', { className: 'zarn-picker dialog-overlay' }, { zIndex: '10000' });
    const headingId = `zarn-picker-title-${Date.now()}`;
    const panel = element('div', { role: 'dialog', className: 'dialog' }, {
      width: 'min(640px, 90vw)', maxHeight: '80vh', gap: '8px',
    });
    panel.setAttribute('aria-modal', 'true');
    panel.setAttribute('aria-labelledby', headingId);
    const heading = element('h2', { id: headingId, textContent: options.title }, { margin: '0', fontSize: '16px' });
    const location = element('div', { className: 'zarn-picker-path' }, { opacity: '0.8', wordBreak: 'break-all' });
    const list = element('ul', { className: 'zarn-picker-list' }, {
      listStyle: 'none', margin: '0', padding: '0', overflowY: 'auto', flex: '1', minHeight: '200px',
    });
    const problem = element('div', { role: 'alert' }, { color: '#ff8a80' });
    const nameField = element('input', { type: 'text', placeholder: 'File name', ariaLabel: 'File name' });
    const buttons = element('div', {}, { display: 'flex', justifyContent: 'flex-end', gap: '8px' });
    const cancel = element('button', { type: 'button', className: 'button', textContent: 'Cancel' });
    const choose = element('button', {
      type: 'button',
      className: 'button primary',
      textContent: options.mode === 'save' ? 'Save' : options.mode === 'folder' ? 'Choose this folder' : 'Open',
    });
    buttons.append(cancel, choose);
    panel.append(heading, location, list, problem);
    if (options.mode === 'save') panel.append(nameField);
    panel.append(buttons);
    overlay.append(panel);

    let current: Listing | null = null;
    const selected = new Set<string>();

    const finish = (result: string[] | null) => {
      overlay.remove();
      resolve(result);
    };

    const matches = (name: string) =>
      options.extensions.length === 0 || options.extensions.some((extension) => name.endsWith(`.${extension}`));

    const render = (listing: Listing) => {
      current = listing;
      selected.clear();
      location.textContent = listing.path;
      list.replaceChildren();
      const rows: { label: string; path: string; is_dir: boolean }[] = [];
      if (listing.parent !== null) rows.push({ label: '..', path: listing.parent, is_dir: true });
      for (const entry of listing.entries) {
        if (entry.name.startsWith('.')) continue;
        if (!entry.is_dir && (options.mode === 'folder' || !matches(entry.name))) continue;
        rows.push({ label: entry.is_dir ? `${entry.name}/` : entry.name, path: entry.path, is_dir: entry.is_dir });
      }
      for (const row of rows) {
        const item = element('li', { textContent: row.label, tabIndex: 0 }, { padding: '4px 8px', cursor: 'pointer', borderRadius: '4px' });
        item.dataset.path = row.path;
        item.addEventListener('click', () => {
          if (row.is_dir) {
            void open(row.path);
            return;
          }
          if (options.mode === 'save') {
            nameField.value = row.label;
            return;
          }
          if (!options.multiple) selected.clear();
          if (selected.has(row.path)) selected.delete(row.path);
          else selected.add(row.path);
          for (const other of list.children) {
            const path = (other as HTMLElement).dataset.path ?? '';
            (other as HTMLElement).style.background = selected.has(path) ? '#3b4a6b' : '';
          }
        });
        list.append(item);
      }
    };

    const open = async (path: string) => {
      try {
        render((await listFolder(path)) as Listing);
        problem.textContent = '';
      } catch (error) {
        problem.textContent = String(error);
      }
    };

    cancel.addEventListener('click', () => finish(null));
    overlay.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') finish(null);
    });
    choose.addEventListener('click', () => {
      if (!current) return;
      if (options.mode === 'folder') return finish([current.path]);
      if (options.mode === 'save') {
        const name = nameField.value.trim();
        if (!name || name.includes('/')) {
          problem.textContent = 'Type a file name.';
          return;
        }
        return finish([joinPath(current.path, name)]);
      }
      if (selected.size === 0) {
        problem.textContent = 'Choose a file.';
        return;
      }
      finish([...selected]);
    });

    // A save dialog may start at "folder/name" or at a bare name: the folder is listed and the
    // name put in the field.
    const start = async () => {
      const cut = options.startPath.lastIndexOf('/');
      if (options.mode !== 'save' || options.startPath === '' || options.startPath.endsWith('/')) {
        return open(options.startPath);
      }
      try {
        render((await listFolder(options.startPath)) as Listing);
      } catch {
        nameField.value = options.startPath.slice(cut + 1);
        await open(cut < 0 ? '' : options.startPath.slice(0, cut) || '/');
      }
    };

    document.body.append(overlay);
    void start();
  });
}
