// The keyboard shortcuts: which key press means which action. In the window every shortcut is
// Ctrl (or the Super/Meta key) without Alt. A browser keeps some of those for itself (Ctrl+N,
// Ctrl+Shift+Tab, and Ctrl+Shift+J for its console), so in a browser tab those actions also
// answer to Ctrl+Alt and the cheatsheet names that form.
import type { TransportKind } from '../../bridge';

export type ShortcutAction =
  | { kind: 'cheatsheet' }
  | { kind: 'new-card' }
  | { kind: 'search' }
  | { kind: 'next-waiting' }
  | { kind: 'start-focused' }
  | { kind: 'toggle-view' }
  | { kind: 'focus-position'; position: number };

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

function isBrowser(mode: TransportKind): boolean {
  return mode !== 'window';
}

// Ctrl+Alt forms offered in a browser, by the key pressed with them.
const browserAlternatives: Record<string, ShortcutAction> = {
  KeyN: { kind: 'new-card' },
  KeyJ: { kind: 'next-waiting' },
  KeyV: { kind: 'toggle-view' },
};

export function shortcutFor(press: KeyPress, mode: TransportKind): ShortcutAction | null {
  if (!press.ctrlKey && !press.metaKey) return null;
  if (press.altKey) return isBrowser(mode) && !press.shiftKey ? (browserAlternatives[press.code] ?? null) : null;
  if (press.key === '/' || press.code === 'Slash') return { kind: 'cheatsheet' };
  if (press.key === 'Enter') return { kind: 'start-focused' };
  // WebKitGTK reports Tab with Shift held as "Unidentified": the key's code is what counts.
  if (press.code === 'Tab' && press.shiftKey) return { kind: 'toggle-view' };
  if (press.shiftKey) return press.code === 'KeyJ' ? { kind: 'next-waiting' } : null;
  if (press.code === 'KeyN') return { kind: 'new-card' };
  if (press.code === 'KeyF') return { kind: 'search' };
  const digit = /^Digit([1-9])$/.exec(press.code);
  if (digit) return { kind: 'focus-position', position: Number(digit[1]) };
  return null;
}

export interface CheatsheetRow {
  keys: string[];
  description: string;
}

export function cheatsheetRows(mode: TransportKind): CheatsheetRow[] {
  const browser = isBrowser(mode);
  return [
    { keys: browser ? ['Ctrl', 'Alt', 'N'] : ['Ctrl', 'N'], description: 'New task' },
    { keys: ['Ctrl', '1–9'], description: 'Focus a task in the sidebar' },
    { keys: ['Ctrl', '↵'], description: "Start the focused task's agent" },
    { keys: browser ? ['Ctrl', 'Alt', 'J'] : ['Ctrl', '⇧', 'J'], description: 'Jump to the next agent waiting for input' },
    { keys: ['Ctrl', 'F'], description: 'Search the board' },
    { keys: browser ? ['Ctrl', 'Alt', 'V'] : ['Ctrl', '⇧', 'Tab'], description: 'Toggle between board and terminal' },
    { keys: ['Ctrl', '/'], description: 'Show this cheatsheet' },
  ];
}

// The next card waiting for input after the focused one, wrapping; the first waiting card when
// none is focused or the focused one is not waiting.
export function nextWaitingCard(orderedIds: readonly string[], waiting: ReadonlySet<string>, focusedId: string | null): string | null {
  const waitingIds = orderedIds.filter((id) => waiting.has(id));
  if (waitingIds.length === 0) return null;
  const index = focusedId === null ? -1 : waitingIds.indexOf(focusedId);
  return waitingIds[(index + 1) % waitingIds.length] ?? null;
}
