import { describe, expect, it } from 'vitest';
import type { Card } from '../../board/types';
import { reviewDialogFor } from './open';

const card = (id: string, fields: Partial<Card> = {}): Card => ({
  id,
  title: id,
  description: '',
  attachedFiles: [],
  columnId: 'in-review',
  agentStatus: 'idle',
  agentLog: '',
  ...fields,
});

describe('the Review Diff button', () => {
  it.each([
    ['a card without a race', [card('a')], { reviewCardId: 'a' }],
    [
      'both attempts in review',
      [card('a', { raceGroupId: 'r' }), card('b', { raceGroupId: 'r' })],
      { raceReviewCardId: 'a' },
    ],
    [
      'a partner still running',
      [card('a', { raceGroupId: 'r' }), card('b', { raceGroupId: 'r', columnId: 'in-progress' })],
      { reviewCardId: 'a' },
    ],
    [
      'an archived partner',
      [card('a', { raceGroupId: 'r' }), card('b', { raceGroupId: 'r', columnId: 'in-review', archived: true })],
      { reviewCardId: 'a' },
    ],
    ['a partner that is gone', [card('a', { raceGroupId: 'r' })], { reviewCardId: 'a' }],
  ])('with %s opens %j', (_, cards, expected) => {
    expect(reviewDialogFor(cards[0]!, cards)).toEqual(expected);
  });
});
