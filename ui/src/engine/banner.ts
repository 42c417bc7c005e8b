// The one board-wide message shown above the board. The engine sets it when a run fails or a
// start is refused after the card moved, and clears it when a run ends well.
import { createStore, useStore } from 'zustand';

export type BannerTone = 'error' | 'info';

export interface BannerState {
  message: string;
  tone: BannerTone;
}

export function createBannerStore() {
  const store = createStore<BannerState>(() => ({ message: '', tone: 'error' }));
  return {
    store,
    setBanner: (message: string, tone: BannerTone = 'error') => store.setState({ message, tone }),
    clear: () => store.setState({ message: '', tone: 'error' }),
    get: (): BannerState => store.getState(),
  };
}

export type BannerStore = ReturnType<typeof createBannerStore>;

export const bannerStore = createBannerStore();

export function useBanner(): BannerState {
  return useStore(bannerStore.store);
}
