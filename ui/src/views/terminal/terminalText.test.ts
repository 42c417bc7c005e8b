import { describe, expect, it } from 'vitest';
import { elapsedText } from '../board/boardLogic';
import type { KeyPress } from '../shell/shortcuts';
import {
  atLeftMargin,
  branchLabel,
  cleanStoredOutput,
  columnLabel,
  decodeBase64,
  isTerminalSearchKey,
  keyBelongsToApplication,
  showsLastLine,
  statusLine,
  viewMessage,
  type StatusInputs,
} from './terminalText';

const ESC = '\x1b';

describe('cleaning stored output', () => {
  const cases: { name: string; stored: string; shown: string }[] = [
    { name: 'colours and a carriage return', stored: `${ESC}[32mok${ESC}[0m\r\n`, shown: 'ok\n' },
    { name: 'a title set with BEL', stored: `${ESC}]0;agent title\x07hello`, shown: 'hello' },
    { name: 'a hyperlink ended by the string terminator', stored: `${ESC}]8;;https://x.example${ESC}\\link${ESC}]8;;${ESC}\\`, shown: 'link' },
    { name: 'an OSC cut short by a control sequence', stored: `${ESC}]0;title${ESC}[1mbold`, shown: 'bold' },
    { name: 'private modes and intermediates', stored: `${ESC}[?25l${ESC}[2 qtext${ESC}[?2004h`, shown: 'text' },
    { name: 'two-byte sequences', stored: `${ESC}Mup${ESC}Dline${ESC}_`, shown: 'upline' },
    { name: 'a spinner redrawn on one line', stored: 'working\rdone\n', shown: 'workingdone\n' },
    {
      name: 'whole-line JSON event objects',
      stored: 'start\n{"type":"result","cost":1}\n  {"nested":{}}  \n{ only opens\nend',
      shown: 'start\n{ only opens\nend',
    },
    { name: 'an event line inside colours', stored: `${ESC}[2m{"type":"x"}${ESC}[0m\nkept`, shown: 'kept' },
    { name: 'nothing', stored: '', shown: '' },
  ];
  it.each(cases)('removes $name', ({ stored, shown }) => {
    expect(cleanStoredOutput(stored)).toBe(shown);
  });

  it('starts every line at the left margin', () => {
    expect(atLeftMargin('a\nb\n')).toBe('a\r\nb\r\n');
  });
});

describe('decoding output chunks', () => {
  it('gives back the exact bytes, also those that are not UTF-8', () => {
    const bytes = [0, 27, 91, 51, 50, 109, 0xc3, 0xbc, 0xff, 0xfe, 10];
    const encoded = Buffer.from(bytes).toString('base64');
    expect([...decodeBase64(encoded)]).toEqual(bytes);
  });

  it('skips a damaged chunk instead of failing', () => {
    expect(decodeBase64('not base64!').length).toBe(0);
    expect(decodeBase64('').length).toBe(0);
  });
});

describe('the header', () => {
  it.each([
    { columnId: 'tasks', label: 'Tasks', branch: null },
    { columnId: 'in-progress', label: 'In Progress', branch: 'zarn/c1' },
    { columnId: 'in-review', label: 'In Review', branch: 'zarn/c1' },
    { columnId: 'done', label: 'done', branch: 'zarn/c1' },
  ] as const)('labels a card in $columnId', ({ columnId, label, branch }) => {
    const card = { id: 'c1', columnId };
    expect(columnLabel(card)).toBe(label);
    expect(branchLabel(card)).toBe(branch);
  });

  it("prefers the card's own branch name", () => {
    expect(branchLabel({ id: 'c1', columnId: 'in-review', branchName: 'oskel/c1' })).toBe('oskel/c1');
  });

  it.each([
    { ms: -5000, text: '0s' },
    { ms: 999, text: '0s' },
    { ms: 59_999, text: '59s' },
    { ms: 60_000, text: '1m 00s' },
    { ms: 3_725_000, text: '62m 05s' },
  ])('shows $ms ms as $text', ({ ms, text }) => {
    expect(elapsedText(1_000_000, 1_000_000 + ms)).toBe(text);
  });
});

describe('the status line', () => {
  const quiet: StatusInputs = {
    opening: false,
    typeable: false,
    running: false,
    hasBuffer: false,
    storedOutput: '',
    openShellError: null,
  };
  it.each<{ inputs: Partial<StatusInputs>; text: string; isError?: boolean }>([
    { inputs: { opening: true, typeable: true, running: true }, text: 'Opening shell…' },
    { inputs: { typeable: true, running: true, openShellError: 'x' }, text: 'Live console — type to interact with the agent' },
    { inputs: { running: true, hasBuffer: true }, text: 'Connecting to agent…' },
    { inputs: { hasBuffer: true, openShellError: 'x' }, text: 'Session output — open shell to continue interacting' },
    { inputs: { storedOutput: 'earlier run' }, text: 'Session output — open shell to continue interacting' },
    { inputs: { storedOutput: ' \n ', openShellError: 'Shell failed' }, text: 'Shell failed', isError: true },
    { inputs: { storedOutput: '\n' }, text: 'No output yet — open shell to start' },
  ])('says "$text"', ({ inputs, text, isError = false }) => {
    expect(statusLine({ ...quiet, ...inputs })).toEqual({ text, isError });
  });

  it('writes its own messages in dark grey, one line each', () => {
    expect(viewMessage('No console output yet.')).toBe(`${ESC}[90mNo console output yet.${ESC}[0m\r\n`);
  });
});

describe('scrolling', () => {
  it.each([
    { top: 0, rows: 24, length: 24, last: true },
    { top: 76, rows: 24, length: 100, last: true },
    { top: 75, rows: 24, length: 100, last: false },
  ])('viewport at $top of $length with $rows rows shows the last line: $last', ({ top, rows, length, last }) => {
    expect(showsLastLine(top, rows, length)).toBe(last);
  });
});

describe('keys pressed in the terminal', () => {
  const press = (code: string, key: string, modifiers: Partial<KeyPress> = {}): KeyPress => ({
    code,
    key,
    ctrlKey: true,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...modifiers,
  });
  it.each([
    { name: 'Ctrl+Shift+F (search the output)', key: press('KeyF', 'F', { shiftKey: true }), typeable: true, app: true },
    { name: 'Ctrl+F while typing', key: press('KeyF', 'f'), typeable: true, app: false },
    { name: 'Ctrl+F without a session', key: press('KeyF', 'f'), typeable: false, app: true },
    { name: 'Ctrl+N while typing', key: press('KeyN', 'n'), typeable: true, app: false },
    { name: 'Ctrl+C while typing', key: press('KeyC', 'c'), typeable: true, app: false },
    { name: 'Ctrl+C without a session', key: press('KeyC', 'c'), typeable: false, app: false },
    { name: 'Ctrl+Shift+Tab while typing', key: press('Tab', 'Tab', { shiftKey: true }), typeable: true, app: true },
    { name: 'Ctrl+2 while typing', key: press('Digit2', '2'), typeable: true, app: true },
    { name: 'a plain letter', key: press('KeyA', 'a', { ctrlKey: false }), typeable: true, app: false },
  ])('$name goes to the application: $app', ({ key, typeable, app }) => {
    expect(keyBelongsToApplication(key, typeable, 'window')).toBe(app);
  });

  it('knows the search key only with Ctrl and Shift', () => {
    expect(isTerminalSearchKey(press('KeyF', 'F', { shiftKey: true }))).toBe(true);
    expect(isTerminalSearchKey(press('KeyF', 'F', { shiftKey: true, altKey: true }))).toBe(false);
    expect(isTerminalSearchKey(press('KeyF', 'f'))).toBe(false);
  });
});
