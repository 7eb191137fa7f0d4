// The data the Overview's cards share, one store of each per page: the market board (polled every
// 2 s), the live and news feeds (history plus "feed" events, at most 300 each) and the flush state
// (polled every 5 s). Polls run only while the document is visible; every failed call keeps the
// data the store had.
import { mergeOnchain, ONCHAIN_CAP, type OnchainAlert } from '../onchain/model';
import type { Board } from './search';

export interface LiveEv {
  ts: number;
  symbol: string;
  kind: string;
  window: string;
  value: number | null;
  price: number | null;
  extra: number | null;
}

export interface NewsItem {
  id: string;
  ts: number;
  src: string;
  src_name: string;
  title: string;
  body?: string;
  url?: string;
  coins?: string[];
  tag?: string;
}

export type FlushState = Record<string, unknown> & { events?: Record<string, unknown>[] };

export interface StoreDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<unknown>;
  visible: () => boolean;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const BOARD_POLL_MS = 2000;
export const FLUSH_POLL_MS = 5000;
export const FEED_CAP = 300;

type FeedPayload = { kind?: unknown; ev?: unknown };

// A list kept newest first from history and events, with the subscribers' call on each change.
function feedStore<T>(deps: StoreDeps, kind: string, merge: (list: T[], items: T[], arriving: boolean) => T[]) {
  let list: T[] = [];
  let started = false;
  const subs = new Set<(list: T[], fresh: T | null) => void>();
  const notify = (fresh: T | null) => {
    for (const fn of [...subs]) fn(list, fresh);
  };
  const start = () => {
    started = true;
    void deps
      .listen('feed', (p) => {
        const payload = p as FeedPayload;
        if (payload?.kind !== kind || payload.ev === undefined) return;
        const ev = payload.ev as T;
        const before = list;
        list = merge(list, [ev], true);
        if (list !== before) notify(ev);
      })
      .catch(() => {});
    deps.invoke('feeds_history', { kind, limit: FEED_CAP }).then(
      (rows) => {
        if (!Array.isArray(rows)) return;
        list = merge(list, rows as T[], false);
        notify(null);
      },
      () => {},
    );
  };
  return (fn: (list: T[], fresh: T | null) => void): (() => void) => {
    subs.add(fn);
    if (!started) start();
    else fn(list, null);
    return () => subs.delete(fn);
  };
}

export const liveKey = (e: LiveEv) => [e.ts, e.symbol, e.kind, e.window].join('|');

// Live events are listed as they arrive (twice when they arrive twice); the history only adds events
// whose key is new.
export function mergeLive(list: LiveEv[], items: LiveEv[], arriving: boolean): LiveEv[] {
  if (arriving) return [...items, ...list].slice(0, FEED_CAP);
  const known = new Set(list.map(liveKey));
  const added = items.filter((e) => e && !known.has(liveKey(e)));
  return [...list, ...added].slice(0, FEED_CAP);
}

// News items are kept once per id, newest first by time.
export function mergeNews(list: NewsItem[], items: NewsItem[]): NewsItem[] {
  const known = new Set(list.map((n) => n.id));
  const added: NewsItem[] = [];
  for (const n of items) {
    if (!n || known.has(n.id)) continue;
    known.add(n.id);
    added.push(n);
  }
  if (!added.length) return list;
  return [...list, ...added].sort((a, b) => b.ts - a.ts).slice(0, FEED_CAP);
}

// The on-chain alerts: like the other feeds, and reloaded whole when the backend relabelled the
// stored ones. A failed load keeps the list.
export function onchainStoreOf(deps: StoreDeps) {
  let list: OnchainAlert[] = [];
  let started = false;
  const subs = new Set<(list: OnchainAlert[], fresh: OnchainAlert | null) => void>();
  const notify = (fresh: OnchainAlert | null) => {
    for (const fn of [...subs]) fn(list, fresh);
  };
  const load = (replace: boolean) =>
    deps.invoke('feeds_history', { kind: 'onchain', limit: ONCHAIN_CAP }).then(
      (rows) => {
        if (!Array.isArray(rows)) return;
        list = mergeOnchain(replace ? [] : list, rows);
        notify(null);
      },
      () => {},
    );
  const start = () => {
    started = true;
    void deps
      .listen('feed', (p) => {
        const payload = p as FeedPayload;
        if (payload?.kind === 'onchain_relabelled') {
          void load(true);
          return;
        }
        if (payload?.kind !== 'onchain' || !payload.ev) return;
        const ev = payload.ev as OnchainAlert;
        const before = list;
        list = mergeOnchain(list, [ev]);
        if (list !== before && list.some((a) => a.id === ev.id)) notify(ev);
      })
      .catch(() => {});
    void load(false);
  };
  return (fn: (list: OnchainAlert[], fresh: OnchainAlert | null) => void): (() => void) => {
    subs.add(fn);
    if (!started) start();
    else fn(list, null);
    return () => subs.delete(fn);
  };
}

export function makeStores(deps: StoreDeps) {
  // Board.
  let lastBoard: Board | undefined;
  let polling = false;
  const boardSubs = new Set<(b: Board) => void>();
  // One loop for every page that asked: a page shown while another page's loop is still waiting for
  // its next pass is served by that loop, which ends only once no asking page is left.
  const askers = new Set<() => boolean>();
  const boardPoll = (keepGoing: () => boolean) => {
    askers.add(keepGoing);
    if (polling) return;
    polling = true;
    const pass = async () => {
      for (const ask of [...askers]) if (!ask()) askers.delete(ask);
      if (!askers.size) {
        polling = false;
        return;
      }
      if (deps.visible()) {
        try {
          lastBoard = (await deps.invoke('feeds_board')) as Board;
          for (const fn of [...boardSubs]) fn(lastBoard);
        } catch {
          // the last board stays
        }
      }
      deps.setTimeout(() => void pass(), BOARD_POLL_MS);
    };
    void pass();
  };
  const onBoard = (fn: (b: Board) => void): (() => void) => {
    boardSubs.add(fn);
    if (lastBoard) fn(lastBoard);
    return () => boardSubs.delete(fn);
  };

  // Flush state.
  let lastFlush: FlushState | undefined;
  let flushTimer: unknown;
  let flushListening = false;
  const flushSubs = new Set<(s: FlushState, ev: Record<string, unknown> | null) => void>();
  const refreshFlush = (ev: Record<string, unknown> | null) =>
    deps.invoke('feeds_flush').then(
      (state) => {
        lastFlush = state as FlushState;
        for (const fn of [...flushSubs]) fn(lastFlush, ev);
      },
      () => {},
    );
  const flushTick = () => {
    flushTimer = undefined;
    if (!flushSubs.size) return;
    if (deps.visible()) void refreshFlush(null);
    flushTimer = deps.setTimeout(flushTick, FLUSH_POLL_MS);
  };
  const flushStore = (fn: (s: FlushState, ev: Record<string, unknown> | null) => void): (() => void) => {
    flushSubs.add(fn);
    if (lastFlush) fn(lastFlush, null);
    if (!flushListening) {
      flushListening = true;
      void deps
        .listen('feed', (p) => {
          const payload = p as FeedPayload;
          if (payload?.kind === 'flush' && flushSubs.size) void refreshFlush(payload.ev as Record<string, unknown>);
        })
        .catch(() => {});
    }
    if (flushTimer === undefined) flushTick();
    return () => {
      flushSubs.delete(fn);
      if (!flushSubs.size && flushTimer !== undefined) {
        deps.clearTimeout(flushTimer);
        flushTimer = undefined;
      }
    };
  };

  return {
    boardPoll,
    onBoard,
    lastBoard: () => lastBoard,
    liveStore: feedStore<LiveEv>(deps, 'live', mergeLive),
    newsStore: feedStore<NewsItem>(deps, 'news', (list, items) => mergeNews(list, items)),
    onchainStore: onchainStoreOf(deps),
    flushStore,
  };
}

export type Stores = ReturnType<typeof makeStores>;
