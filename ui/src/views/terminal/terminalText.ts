// The terminal view's pure pieces: decoding the core's output chunks, cleaning a card's stored
// output for display, the terminal's look, and the texts of the header and the status line.
import { COLUMNS, type Card } from '../../board/types';
import { branchNameOf } from '../../board/operations';
import type { TransportKind } from '../../bridge';
import { shortcutFor, type KeyPress } from '../shell/shortcuts';

export const TERMINAL_THEME = {
  background: '#1e1e1e',
  foreground: '#cccccc',
  cursor: '#cccccc',
  cursorAccent: '#1e1e1e',
  selectionBackground: 'rgba(97, 130, 230, 0.35)',
  black: '#181818',
  red: '#f14c4c',
  green: '#23d18b',
  yellow: '#f5f543',
  blue: '#3b8eea',
  magenta: '#d670d6',
  cyan: '#29b8db',
  white: '#cccccc',
  brightBlack: '#666666',
  brightRed: '#f14c4c',
  brightGreen: '#23d18b',
  brightYellow: '#f5f543',
  brightBlue: '#3b8eea',
  brightMagenta: '#d670d6',
  brightCyan: '#29b8db',
  brightWhite: '#ffffff',
};

export const TERMINAL_OPTIONS = {
  fontFamily: 'Menlo, Monaco, "Courier New", monospace',
  fontSize: 12,
  lineHeight: 1.4,
  scrollback: 10000,
  convertEol: false,
  disableStdin: true,
  cursorBlink: false,
  cursorInactiveStyle: 'none',
  theme: TERMINAL_THEME,
} as const;

// Options that change while the card can be typed into.
export function typeableOptions(typeable: boolean) {
  return typeable
    ? ({ disableStdin: false, cursorBlink: true, cursorInactiveStyle: 'outline' } as const)
    : ({ disableStdin: true, cursorBlink: false, cursorInactiveStyle: 'none' } as const);
}

export const CONNECTING_MESSAGE = 'Connecting to agent…';
export const RESTORE_FAILED_MESSAGE = "Couldn't restore earlier session output — resuming live.";
export const NO_OUTPUT_MESSAGE = 'No console output yet.';

// A line the view writes itself, in dark grey so it never passes for the agent's own output.
export function viewMessage(text: string): string {
  return `\x1b[90m${text}\x1b[0m\r\n`;
}

// Standard base64 (with padding) to the bytes it carries; anything else gives no bytes, so a
// damaged chunk is skipped rather than breaking the view.
export function decodeBase64(data: string): Uint8Array {
  let binary: string;
  try {
    binary = atob(data);
  } catch {
    return new Uint8Array(0);
  }
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

// An operating-system command ends at BEL or at the string terminator ESC "\"; one cut short
// by another escape ends before it, so that the next sequence is still recognised.
const OSC_SEQUENCE = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?/g;
const CONTROL_SEQUENCE = /\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]/g;
const TWO_BYTE_SEQUENCE = /\x1b[\x40-\x5f]/g;

function isEventLine(line: string): boolean {
  const trimmed = line.trim();
  return trimmed.startsWith('{') && trimmed.endsWith('}');
}

// A card's stored output as plain lines: escape sequences and carriage returns removed, and the
// machine-readable event lines (whole-line JSON objects) dropped.
export function cleanStoredOutput(text: string): string {
  const plain = text
    .replace(OSC_SEQUENCE, '')
    .replace(CONTROL_SEQUENCE, '')
    .replace(TWO_BYTE_SEQUENCE, '')
    .replaceAll('\r', '');
  return plain
    .split('\n')
    .filter((line) => !isEventLine(line))
    .join('\n');
}

// xterm.js moves down a line on a line feed without returning to the left margin.
export function atLeftMargin(text: string): string {
  return text.replaceAll('\n', '\r\n');
}

export function isRunning(card: Pick<Card, 'columnId' | 'agentStatus'>): boolean {
  return card.columnId === 'in-progress' && card.agentStatus === 'running';
}

export function columnLabel(card: Pick<Card, 'columnId'>): string {
  if (card.columnId === 'done') return card.columnId;
  return COLUMNS.find((column) => column.id === card.columnId)?.title ?? card.columnId;
}

export function branchLabel(card: Pick<Card, 'id' | 'columnId' | 'branchName'>): string | null {
  if (card.columnId === 'tasks') return null;
  return branchNameOf(card);
}

export interface StatusInputs {
  opening: boolean;
  typeable: boolean;
  running: boolean;
  hasBuffer: boolean;
  storedOutput: string;
  openShellError: string | null;
}

export interface StatusLine {
  text: string;
  isError: boolean;
}

const NO_OUTPUT_STATUS = 'No output yet — open shell to start';

// The first rule that applies gives the status line.
const STATUS_RULES: readonly { applies: (inputs: StatusInputs) => boolean; line: (inputs: StatusInputs) => StatusLine }[] = [
  { applies: (inputs) => inputs.opening, line: () => ({ text: 'Opening shell…', isError: false }) },
  {
    applies: (inputs) => inputs.typeable,
    line: () => ({ text: 'Live console — type to interact with the agent', isError: false }),
  },
  { applies: (inputs) => inputs.running, line: () => ({ text: CONNECTING_MESSAGE, isError: false }) },
  {
    applies: (inputs) => inputs.hasBuffer || inputs.storedOutput.trim() !== '',
    line: () => ({ text: 'Session output — open shell to continue interacting', isError: false }),
  },
  {
    applies: (inputs) => inputs.openShellError !== null,
    line: (inputs) => ({ text: inputs.openShellError ?? '', isError: true }),
  },
];

export function statusLine(inputs: StatusInputs): StatusLine {
  const rule = STATUS_RULES.find((candidate) => candidate.applies(inputs));
  return rule ? rule.line(inputs) : { text: NO_OUTPUT_STATUS, isError: false };
}

// The viewport shows the last line when its first line plus its height reaches the buffer's end.
export function showsLastLine(viewportTop: number, rows: number, bufferLength: number): boolean {
  return viewportTop + rows >= bufferLength;
}

// Linux terminals find text with Ctrl+Shift+F, leaving Ctrl+F to the program in the terminal.
export function isTerminalSearchKey(press: KeyPress): boolean {
  return press.ctrlKey && press.shiftKey && !press.altKey && press.code === 'KeyF';
}

// Plain Ctrl+letter and Ctrl+symbol presses mean something to the programs in a terminal
// (Ctrl+N is the shell's next line, Ctrl+F moves forward, Ctrl+/ undoes), so while the card
// can be typed into they go to the session; the application's other shortcuts keep working.
const SESSION_KEYS_WHILE_TYPEABLE = new Set(['new-card', 'search', 'cheatsheet']);

export function keyBelongsToApplication(press: KeyPress, typeable: boolean, mode: TransportKind): boolean {
  if (isTerminalSearchKey(press)) return true;
  const action = shortcutFor(press, mode);
  if (action === null) return false;
  if (!typeable || press.altKey || press.shiftKey) return true;
  return !SESSION_KEYS_WHILE_TYPEABLE.has(action.kind);
}
