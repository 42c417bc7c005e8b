import { describe, expect, it } from 'vitest';
import { cheatsheetRows, nextWaitingCard, shortcutFor, type KeyPress } from './shortcuts';

function press(code: string, key: string, modifiers: Partial<KeyPress> = {}): KeyPress {
  return { code, key, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, ...modifiers };
}

describe('shortcutFor', () => {
  it.each([
    [press('Slash', '/'), 'window', { kind: 'cheatsheet' }],
    [press('KeyN', 'n'), 'window', { kind: 'new-card' }],
    [press('KeyN', 'n', { altKey: true }), 'window', null],
    [press('KeyN', 'n', { altKey: true }), 'browser', { kind: 'new-card' }],
    [press('KeyF', 'f', { ctrlKey: false, metaKey: true }), 'window', { kind: 'search' }],
    [press('KeyJ', 'J', { shiftKey: true }), 'window', { kind: 'next-waiting' }],
    [press('Tab', 'Tab', { shiftKey: true }), 'window', { kind: 'toggle-view' }],
    [press('Tab', 'Unidentified', { shiftKey: true }), 'window', { kind: 'toggle-view' }],
    [press('Enter', 'Enter'), 'browser', { kind: 'start-focused' }],
    [press('Digit3', '3'), 'window', { kind: 'focus-position', position: 3 }],
    [press('Digit0', '0'), 'window', null],
    [press('KeyN', 'n', { ctrlKey: false }), 'window', null],
  ] as const)('%j in the %s', (keyPress, mode, action) => {
    expect(shortcutFor(keyPress, mode)).toEqual(action);
  });
});

describe('cheatsheet', () => {
  it('shows Ctrl, and in a browser the forms the browser lets through', () => {
    const window = cheatsheetRows('window');
    expect(window.map((row) => row.keys[0])).toEqual(Array(7).fill('Ctrl'));
    expect(window[0]?.keys).toEqual(['Ctrl', 'N']);
    expect(cheatsheetRows('browser')[0]?.keys).toEqual(['Ctrl', 'Alt', 'N']);
    expect(cheatsheetRows('browser')[5]?.keys).toEqual(['Ctrl', 'Alt', 'V']);
  });
});

describe('nextWaitingCard', () => {
  const order = ['a', 'b', 'c', 'd'];
  const waiting = new Set(['b', 'd']);
  it.each([
    [null, 'b'],
    ['b', 'd'],
    ['d', 'b'],
    ['c', 'b'],
  ])('after %s comes %s', (focused, next) => {
    expect(nextWaitingCard(order, waiting, focused)).toBe(next);
  });
  it('finds nothing when nobody waits', () => {
    expect(nextWaitingCard(order, new Set(), 'a')).toBeNull();
  });
});
