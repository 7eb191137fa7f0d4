// The unlocks store: the latest "feeds_unlocks" snapshot, fetched at once for the first subscriber,
// every 60 s while someone is subscribed and the page is visible, and on every "unlocks" event. A
// failed fetch keeps the last snapshot.
import type { UnlockSnapshot } from './helpers';

export const UNLOCKS_POLL_MS = 60_000;

export interface UnlockStoreDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<unknown>;
  visible: () => boolean;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export function makeUnlocksStore(deps: UnlockStoreDeps) {
  let snapshot: UnlockSnapshot | null = null;
  let listening = false;
  let timer: unknown = null;
  const subs = new Set<(snap: UnlockSnapshot) => void>();
  const fetch = () =>
    deps.invoke('feeds_unlocks').then(
      (reply) => {
        if (!reply || typeof reply !== 'object') return;
        snapshot = reply as UnlockSnapshot;
        for (const fn of [...subs]) fn(snapshot);
      },
      () => {},
    );
  const onUnlocks = (fn: (snap: UnlockSnapshot) => void): (() => void) => {
    subs.add(fn);
    if (!listening) {
      listening = true;
      void deps.listen('unlocks', () => void fetch()).catch(() => {});
    }
    if (snapshot) fn(snapshot);
    if (timer === null) {
      void fetch();
      timer = deps.setInterval(() => {
        if (subs.size && deps.visible()) void fetch();
      }, UNLOCKS_POLL_MS);
    }
    return () => {
      subs.delete(fn);
      if (!subs.size && timer !== null) {
        deps.clearInterval(timer);
        timer = null;
      }
    };
  };
  return { onUnlocks, fetch, current: () => snapshot };
}

