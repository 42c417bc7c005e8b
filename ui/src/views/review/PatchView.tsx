// One file's diff (mount one per file: give it the file's path as key), rendered in fixed-height rows. A patch of tens of thousands of lines must not
// freeze the page, so rows are mounted in chunks and only the chunks near the visible part of
// the scroll pane exist in the document; the others are empty blocks of the same height. A
// chunk that shows something under a row (a comment, an editor) stays mounted, since its
// height is then no longer a multiple of the row height.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { DiffFileEntry } from '../../bridge/commands';
import { hasDiffContent, isCommentable, linesOf, type DiffLine } from './patch';

export const ROW_HEIGHT_PX = 20;
const CHUNK_ROWS = 80;
// Chunks this far outside the pane are mounted ahead of the scroll.
const MOUNT_MARGIN = '800px 0px';

export interface PatchViewProps {
  file: DiffFileEntry;
  // Shown under a row; rows listed in `pinnedRows` are the ones that may have something.
  renderBelow?: (row: DiffLine) => ReactNode;
  pinnedRows?: ReadonlySet<number>;
  // Present when the user may comment.
  onComment?: (row: DiffLine) => void;
  // A row to bring into view; a new object each time it is asked for.
  reveal?: { index: number } | null;
}

interface Chunk {
  number: number;
  rows: DiffLine[];
}

function chunksOf(rows: DiffLine[]): Chunk[] {
  const chunks: Chunk[] = [];
  for (let start = 0; start < rows.length; start += CHUNK_ROWS) {
    chunks.push({ number: chunks.length, rows: rows.slice(start, start + CHUNK_ROWS) });
  }
  return chunks;
}

function PatchRow({ row, onComment }: { row: DiffLine; onComment: PatchViewProps['onComment'] }) {
  return (
    <div className={`patch-row ${row.kind}`} data-row={row.index}>
      <span className="patch-number">{row.oldLine ?? ''}</span>
      <span className="patch-number">{row.newLine ?? ''}</span>
      <span className="patch-gutter">
        {onComment && isCommentable(row) && (
          <button
            type="button"
            className="patch-comment-button"
            aria-label="Add comment on this line"
            title="Add comment on this line"
            onClick={() => onComment(row)}
          >
            +
          </button>
        )}
      </span>
      <span className="patch-text">{row.text === '' ? ' ' : row.text}</span>
    </div>
  );
}

export function PatchView({ file, renderBelow, pinnedRows, onComment, reveal }: PatchViewProps) {
  const pane = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => linesOf(file), [file]);
  const chunks = useMemo(() => chunksOf(rows), [rows]);
  const [nearby, setNearby] = useState<ReadonlySet<number>>(() => new Set([0]));

  useEffect(() => {
    const root = pane.current;
    if (!root || chunks.length <= 1) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        setNearby((previous) => {
          const next = new Set(previous);
          for (const entry of entries) {
            const number = Number((entry.target as HTMLElement).dataset.chunk);
            if (entry.isIntersecting) next.add(number);
            else next.delete(number);
          }
          return next;
        });
      },
      { root, rootMargin: MOUNT_MARGIN },
    );
    for (const element of root.querySelectorAll<HTMLElement>('[data-chunk]')) observer.observe(element);
    return () => observer.disconnect();
  }, [chunks]);

  const pinnedChunks = useMemo(() => {
    const numbers = new Set<number>();
    for (const index of pinnedRows ?? []) numbers.add(Math.floor(index / CHUNK_ROWS));
    if (reveal) numbers.add(Math.floor(reveal.index / CHUNK_ROWS));
    return numbers;
  }, [pinnedRows, reveal]);

  useLayoutEffect(() => {
    if (!reveal) return;
    pane.current?.querySelector(`[data-row="${reveal.index}"]`)?.scrollIntoView({ block: 'center' });
  }, [reveal]);

  if (!hasDiffContent(file.patch)) {
    return <p className="patch-empty muted">No diff content for this file.</p>;
  }
  return (
    <div className="patch-view mono" ref={pane} role="region" aria-label={`Diff of ${file.path}`}>
      <div className="patch-lines">
        {chunks.map((chunk) => {
          const mounted = nearby.has(chunk.number) || pinnedChunks.has(chunk.number);
          return (
            <div
              key={chunk.number}
              className="patch-chunk"
              data-chunk={chunk.number}
              style={mounted ? undefined : { height: chunk.rows.length * ROW_HEIGHT_PX }}
            >
              {mounted &&
                chunk.rows.map((row) => (
                  <Fragment key={row.index}>
                    <PatchRow row={row} onComment={onComment} />
                    {pinnedRows?.has(row.index) && renderBelow?.(row)}
                  </Fragment>
                ))}
            </div>
          );
        })}
      </div>
    </div>
  );
}
