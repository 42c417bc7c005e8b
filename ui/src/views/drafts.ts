// What the user has typed into a dialog and not yet saved or sent: a card being written, a review
// comment, a follow-up. Closing the dialog by Escape, a click outside or its close button keeps
// it, and opening the same dialog again shows it; saving, sending or a deliberate Cancel discards
// it. Kept in memory only, for this page; beyond a bound the oldest drafts go first.
import { useEffect, useRef, useState } from 'react';

export const MAX_DRAFTS = 100;

const drafts = new Map<string, unknown>();

export function readDraft<T>(key: string): T | undefined {
  return drafts.get(key) as T | undefined;
}

export function hasDraft(key: string): boolean {
  return drafts.has(key);
}

export function keepDraft<T>(key: string, value: T): void {
  drafts.delete(key);
  drafts.set(key, value);
  for (const oldest of drafts.keys()) {
    if (drafts.size <= MAX_DRAFTS) break;
    drafts.delete(oldest);
  }
}

export function discardDraft(key: string): void {
  drafts.delete(key);
}

const sameValue = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

type Update<T> = T | ((current: T) => T);

// A piece of dialog state that outlives the dialog: it starts from the kept draft, else from
// `pristine`, and is kept as a draft whenever it differs from `pristine`. `discard` forgets it
// for good (after a save or a deliberate cancel).
export function useDraft<T>(key: string, pristine: () => T): [T, (update: Update<T>) => void, () => void] {
  const [start] = useState(pristine);
  const [value, setValue] = useState<T>(() => readDraft<T>(key) ?? start);
  const discarded = useRef(false);

  useEffect(() => {
    if (discarded.current) return;
    if (sameValue(value, start)) discardDraft(key);
    else keepDraft(key, value);
  }, [key, value, start]);

  const discard = () => {
    discarded.current = true;
    discardDraft(key);
  };
  return [value, setValue, discard];
}
