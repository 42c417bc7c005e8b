import { describe, expect, it } from 'vitest';
import { hasDiffContent, linesOf, parsePatch, withoutMarker } from './patch';

const PATCH = [
  'diff --git a/calc.py b/calc.py',
  'index 1111111..2222222 100644',
  '--- a/calc.py',
  '+++ b/calc.py',
  '@@ -3,4 +3,5 @@ def add(a, b):',
  ' keep',
  '-old',
  '+new',
  '+extra',
  '',
  '\\ No newline at end of file',
  '@@ -40 +41,2 @@',
  ' tail',
  '+last',
  '',
].join('\n');

describe('parsing a patch', () => {
  it('numbers each row on the sides it belongs to', () => {
    const rows = parsePatch(PATCH).map(({ kind, oldLine, newLine }) => [kind, oldLine, newLine]);
    expect(rows).toEqual([
      ['meta', undefined, undefined],
      ['meta', undefined, undefined],
      ['meta', undefined, undefined],
      ['meta', undefined, undefined],
      ['hunk', undefined, undefined],
      ['context', 3, 3],
      ['del', 4, undefined],
      ['add', undefined, 4],
      ['add', undefined, 5],
      // An empty line inside a hunk is a context line that lost its leading space.
      ['context', 5, 6],
      ['meta', undefined, undefined],
      ['hunk', undefined, undefined],
      ['context', 40, 41],
      ['add', undefined, 42],
    ]);
  });

  it('keeps each raw line and its position, and starts no row after the final newline', () => {
    const rows = parsePatch(PATCH);
    expect(rows.map((row) => row.index)).toEqual(rows.map((_, position) => position));
    expect(rows[3]?.text).toBe('+++ b/calc.py');
    expect(rows[6]?.text).toBe('-old');
    expect(parsePatch('@@ -1 +1 @@\r\n-a\r\n+b\r\n').map((row) => row.text)).toEqual(['@@ -1 +1 @@', '-a', '+b']);
  });

  it('treats lines before the first hunk header as meta whatever they start with', () => {
    expect(parsePatch('+++ b/x\n-- odd\n@@ malformed @@\n+a').map((row) => row.kind)).toEqual([
      'meta',
      'meta',
      'meta',
      'meta',
    ]);
  });

  it.each([
    ['', false],
    ['\n \n\t\n', false],
    ['@@ -1 +1 @@', true],
  ])('finds content in %j: %s', (patch, expected) => {
    expect(hasDiffContent(patch)).toBe(expected);
  });

  it.each([
    ['+added', 'added'],
    ['-gone', 'gone'],
    [' same', 'same'],
    ['', ''],
    ['\\ No newline', '\\ No newline'],
  ])('strips the marker of %j', (text, expected) => {
    expect(withoutMarker(text)).toBe(expected);
  });

  it('parses a file entry once however often it is asked for', () => {
    const file = { patch: PATCH };
    expect(linesOf(file)).toBe(linesOf(file));
  });
});
