import { afterEach, describe, expect, it } from 'vitest';
import { discardDraft, hasDraft, keepDraft, MAX_DRAFTS, readDraft } from './drafts';

describe('the kept drafts', () => {
  afterEach(() => {
    for (let index = 0; index <= MAX_DRAFTS + 1; index += 1) discardDraft(`k${index}`);
  });

  it('forgets the drafts left alone longest beyond the bound, not the ones written again', () => {
    for (let index = 0; index <= MAX_DRAFTS; index += 1) keepDraft(`k${index}`, index);
    expect(hasDraft('k0')).toBe(false);
    expect(readDraft('k1')).toBe(1);
    keepDraft('k1', 'again');
    keepDraft(`k${MAX_DRAFTS + 1}`, 'newest');
    expect(readDraft('k1')).toBe('again');
    expect(hasDraft('k2')).toBe(false);
  });
});
