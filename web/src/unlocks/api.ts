// The calendar's commands as the page calls them: the page's unlocks store, the coin list cache and
// one wrapper per command.
import { backendApi } from '../backend';
import type { ManualEntry } from './helpers';
import { makeUnlocksStore } from './store';

export type { ManualAlloc, ManualEntry } from './helpers';

export const unlocksStore = makeUnlocksStore({
  invoke: (cmd, args) => backendApi.invoke(cmd, args),
  listen: (event, handler) => backendApi.listen(event, handler),
  visible: () => document.visibilityState !== 'hidden',
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
});

export const onUnlocks = unlocksStore.onUnlocks;

export interface UnlockCoin {
  slug: string;
  coin: string;
  name: string;
  symbol: string;
  next: number | null;
  last: number | null;
}

let coinsCache: Promise<UnlockCoin[]> | null = null;

export function unlockCoins(): Promise<UnlockCoin[]> {
  if (coinsCache) return coinsCache;
  const asked = backendApi.invoke<UnlockCoin[]>('feeds_unlock_coins').then(
    (rows) => {
      if (!Array.isArray(rows) || rows.length === 0) coinsCache = null;
      return Array.isArray(rows) ? rows : [];
    },
    (e: unknown) => {
      coinsCache = null;
      throw e;
    },
  );
  coinsCache = asked;
  return asked;
}

export function resetUnlockCoins(): void {
  coinsCache = null;
}

export const unlockCoin = (slug: string) => backendApi.invoke('feeds_unlock_coin', { slug });
export const unlockMarket = (slug: string) => backendApi.invoke('feeds_unlock_market', { slug });
export const manualGet = () => backendApi.invoke<ManualEntry[]>('feeds_unlocks_manual_get');
export const manualSet = (list: ManualEntry[]) => backendApi.invoke<ManualEntry[]>('feeds_unlocks_manual_set', { list });
export const docsGet = () => backendApi.invoke('feeds_unlock_docs_get');
export const docsRun = (step: string) => backendApi.invoke('feeds_unlock_docs_run', { step });
export const docsStop = () => backendApi.invoke('feeds_unlock_docs_stop');
export const docsReview = (review: unknown) => backendApi.invoke('feeds_unlock_docs_review', { review });
