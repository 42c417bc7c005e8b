// Dragging a tile by its grip: pointer events on the window, no library. The drag begins once the
// pointer has moved DRAG_THRESHOLD_PX; from then on `dragStore` holds the card, the pointer and
// the column under it, which only the overlay and the columns read, so no tile re-renders while
// the pointer moves. Columns are found by their `data-column-id`; nothing else is a target.
import type { PointerEvent as ReactPointerEvent } from 'react';
import { createStore, useStore } from 'zustand';
import type { ColumnId } from '../../board/types';
import { dragStarted } from './boardLogic';

export interface DragState {
  cardId: string | null;
  x: number;
  y: number;
  // Where the tile was grabbed, from its top-left corner, and its width: the copy keeps both.
  grabX: number;
  grabY: number;
  width: number;
  overColumn: ColumnId | null;
}

const idle: DragState = { cardId: null, x: 0, y: 0, grabX: 0, grabY: 0, width: 0, overColumn: null };

export const dragStore = createStore<DragState>(() => idle);

export function useDrag<T>(selector: (state: DragState) => T): T {
  return useStore(dragStore, selector);
}

export function columnAt(x: number, y: number): ColumnId | null {
  for (const element of document.elementsFromPoint(x, y)) {
    const column = (element as HTMLElement).dataset?.columnId;
    if (column !== undefined) return column as ColumnId;
  }
  return null;
}

// Wired to the grip's pointerdown. `onDrop` receives the column under the pointer at release.
export function beginGripDrag(
  event: ReactPointerEvent<HTMLElement>,
  cardId: string,
  onDrop: (cardId: string, column: ColumnId | null) => void,
): void {
  if (event.button !== 0) return;
  event.preventDefault();
  const tile = event.currentTarget.closest<HTMLElement>('[data-tile]');
  const rect = tile?.getBoundingClientRect();
  const startX = event.clientX;
  const startY = event.clientY;
  let dragging = false;

  const move = (moved: PointerEvent) => {
    if (!dragging) {
      if (!dragStarted(moved.clientX - startX, moved.clientY - startY)) return;
      dragging = true;
      dragStore.setState({
        cardId,
        grabX: startX - (rect?.left ?? startX),
        grabY: startY - (rect?.top ?? startY),
        width: rect?.width ?? 280,
      });
    }
    dragStore.setState({ x: moved.clientX, y: moved.clientY, overColumn: columnAt(moved.clientX, moved.clientY) });
  };
  const finish = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', release);
    window.removeEventListener('pointercancel', cancel);
    window.removeEventListener('keydown', escape);
    dragStore.setState(idle);
  };
  const release = (up: PointerEvent) => {
    const wasDragging = dragging;
    finish();
    if (wasDragging) onDrop(cardId, columnAt(up.clientX, up.clientY));
  };
  const cancel = () => finish();
  const escape = (key: KeyboardEvent) => {
    if (key.key === 'Escape') finish();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', release);
  window.addEventListener('pointercancel', cancel);
  window.addEventListener('keydown', escape);
}
