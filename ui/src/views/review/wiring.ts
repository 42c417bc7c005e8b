// The review actions of this window, on the shared board, log store, engine and banner.
import { agentLogStore } from '../../board/agentLog';
import { board, boardStore } from '../../board/store';
import { engine, races } from '../../engine';
import { bannerStore } from '../../engine/banner';
import { createReviewActions } from './actions';
import { productHomepage } from './reviewText';

export const reviewActions = createReviewActions({
  board: { store: boardStore, actions: board },
  logs: agentLogStore,
  engine,
  races,
  banner: bannerStore,
  homepage: productHomepage(),
});
