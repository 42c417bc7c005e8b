// The review dialogs: a card's review and the race comparison, opened through `dialogStore`.
import { dialogStore, useDialogs } from '../dialogs';
import { RaceCompareDialog } from './RaceCompareDialog';
import { ReviewDialog } from './ReviewDialog';

const closeReview = () => dialogStore.setState({ reviewCardId: null });
const closeRace = () => dialogStore.setState({ raceReviewCardId: null });

export function ReviewDialogs() {
  const reviewCardId = useDialogs((state) => state.reviewCardId);
  const raceReviewCardId = useDialogs((state) => state.raceReviewCardId);
  return (
    <>
      {reviewCardId !== null && <ReviewDialog key={reviewCardId} cardId={reviewCardId} onClose={closeReview} />}
      {raceReviewCardId !== null && (
        <RaceCompareDialog key={raceReviewCardId} cardId={raceReviewCardId} onClose={closeRace} />
      )}
    </>
  );
}
