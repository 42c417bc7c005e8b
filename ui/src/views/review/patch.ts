// One file's unified diff cut into rows with their old and new line numbers. The review shows
// these rows and anchors comments to them; parsing is per file and on demand, so a large change
// costs only the files the user opens.

export type DiffLineKind = 'hunk' | 'meta' | 'add' | 'del' | 'context';

export interface DiffLine {
  // Position in the patch, counting every line from 0.
  index: number;
  kind: DiffLineKind;
  // The raw line, marker included.
  text: string;
  oldLine?: number;
  newLine?: number;
}

const HUNK_HEADER = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

// The newline that ends the patch ends its last line; it does not start an empty one.
function patchLines(patch: string): string[] {
  if (patch === '') return [];
  const lines = patch.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export function parsePatch(patch: string): DiffLine[] {
  const rows: DiffLine[] = [];
  let inHunks = false;
  let oldLine = 0;
  let newLine = 0;
  for (const [index, raw] of patchLines(patch).entries()) {
    const text = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const header = text.startsWith('@@') ? HUNK_HEADER.exec(text) : null;
    if (header) {
      inHunks = true;
      oldLine = Number(header[1]);
      newLine = Number(header[2]);
      rows.push({ index, kind: 'hunk', text });
    } else if (!inHunks || text.startsWith('\\')) {
      rows.push({ index, kind: 'meta', text });
    } else if (text.startsWith('+')) {
      rows.push({ index, kind: 'add', text, newLine: newLine++ });
    } else if (text.startsWith('-')) {
      rows.push({ index, kind: 'del', text, oldLine: oldLine++ });
    } else {
      rows.push({ index, kind: 'context', text, oldLine: oldLine++, newLine: newLine++ });
    }
  }
  return rows;
}

export function hasDiffContent(patch: string): boolean {
  return patch.trim() !== '';
}

export function isCommentable(row: DiffLine): boolean {
  return row.kind === 'add' || row.kind === 'del' || row.kind === 'context';
}

// The row's text as it stands in the file: without the one-character marker of its kind.
export function withoutMarker(text: string): string {
  const first = text[0];
  return first === '+' || first === '-' || first === ' ' ? text.slice(1) : text;
}

// A fetched file entry never changes, so each one is parsed at most once however often the
// review re-renders or places comments on it.
const parsed = new WeakMap<{ patch: string }, DiffLine[]>();

export function linesOf(file: { patch: string }): DiffLine[] {
  let rows = parsed.get(file);
  if (!rows) {
    rows = parsePatch(file.patch);
    parsed.set(file, rows);
  }
  return rows;
}
