import { describe, expect, it } from 'vitest';

import { appState, defaultTab } from '../state';
import { dropUnknownCards, wantsFullView, type Widgets } from './board';
import { meterWidth, minutesLeft } from './flush_card';
import { fmtAgo, fmtPct, fmtPrice, fmtTime, fmtUsd, shortSymbol } from './format';
import { liveState, liveText, rulesForDialog, rulesFromDialog, toggleKind } from './live_card';
import { fundingText, marketRows, marketView, rowsSetting } from './market_card';
import { cleanChannel, freshIndex, passes, validChannel } from './news_card';
import { CARD_TYPES, DEFAULT_CARDS } from './registry';
import { movingNow, searchTarget, type Board, type BoardRow } from './search';
import { makeStores, type LiveEv, type NewsItem, type StoreDeps } from './stores';

const row = (symbol: string, change: number, vol: number, funding = 0, next = 0, hours: number | null = 8, tradfi = false): BoardRow => [
  symbol,
  1,
  change,
  vol,
  funding,
  next,
  hours,
  tradfi,
];
const board = (...rows: BoardRow[]): Board => ({ ts: 0, rows, connected: true });

describe('formats', () => {
  it.each([
    [fmtUsd(999_950), '$1000.0K'],
    [fmtUsd(-2_500_000), '$-2.50M'],
    [fmtUsd(1_234_000_000), '$1.23B'],
    [fmtUsd(12.345), '$12.35'],
    [fmtUsd(Number.NaN), 'N/A'],
    [fmtPct(0), '+0.00%'],
    [fmtPct(-0.001), '-0.00%'],
    [fmtPct(null), 'N/A'],
    [fmtPrice(0.000123456), '$0.0001235'],
    [fmtAgo(1_000_000 - 59_000, 1_000_000), 'now'],
    [fmtAgo(1_000_000 - 60_000, 1_000_000), '1m ago'],
    [fmtAgo(10_000_000 - 90 * 60_000, 10_000_000), '1h ago'],
    [fmtAgo(2_000_000, 1_000_000), 'now'],
    [fmtAgo(0, 3 * 86_400_000), '3d ago'],
    [shortSymbol('1000PEPEUSDT'), '1000PEPE'],
    [shortSymbol('ETHUSDC'), 'ETH'],
  ])('%s is %s', (got, want) => expect(got).toBe(want));

  it('shows the hour after midnight as 00 on a 24-hour clock, with the day when it is not today', () => {
    const afterMidnight = new Date(2026, 0, 2, 0, 5).getTime();
    expect(fmtTime(afterMidnight, new Date(2026, 0, 2, 12, 0))).toBe('00:05');
    expect(fmtTime(new Date(2026, 0, 2, 23, 59).getTime(), new Date(2026, 0, 2, 12, 0))).toBe('23:59');
    expect(fmtTime(afterMidnight, new Date(2026, 0, 3, 12, 0))).toMatch(/^00:05 (02 Jan|Jan 02)$/);
  });

  it('decides whether to add the day in the zone the time is shown in', () => {
    // Node's own zone follows TZ as it is set.
    const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
    const zone = env['TZ'];
    const chosen = appState.s.tz;
    try {
      env['TZ'] = 'Asia/Tokyo';
      appState.s.tz = 'UTC';
      // 23:00 UTC yesterday is 08:00 today in Tokyo, 01:00 UTC: shown in UTC it needs its day.
      const now = new Date(Date.UTC(2026, 11, 16, 1, 0));
      expect(fmtTime(Date.UTC(2026, 11, 15, 23, 0), now)).toMatch(/^23:00 (15 Dec|Dec 15)$/);
      // 10:00 UTC yesterday is 19:00 yesterday in Tokyo, 23:30 UTC yesterday: today in UTC.
      expect(fmtTime(Date.UTC(2026, 11, 15, 10, 0), new Date(Date.UTC(2026, 11, 15, 23, 30)))).toBe('10:00');
    } finally {
      if (zone === undefined) delete env['TZ'];
      else env['TZ'] = zone;
      appState.s.tz = chosen;
    }
  });
});

describe('ticker search and moving now', () => {
  it('finds the listed candidate', () => {
    expect(searchTarget('$pepe', board(row('1000PEPEUSDT', 1, 1e8)))).toBe('1000PEPEUSDT');
    expect(searchTarget('ethusdc', board(row('ETHUSDC', 1, 1e8), row('ETHUSDT', 1, 1e8)))).toBe('ETHUSDC');
    expect(searchTarget('xyz', undefined)).toBe('XYZUSDT');
    expect(searchTarget('doge', board(row('BTCUSDT', 1, 1e8)))).toBeUndefined();
    expect(searchTarget('  $ ', undefined)).toBeUndefined();
  });
  it('lists the largest liquid moves, no traditional assets', () => {
    const b = board(row('A', 2, 3e7), row('B', -9, 3e7), row('C', 50, 1e6), row('D', 20, 5e7, 0, 0, 8, true), row('E', 5, 2e7));
    expect(movingNow(b).map((r) => r[0])).toEqual(['B', 'E', 'A']);
  });
});

describe('market card', () => {
  it.each([
    [0, 10],
    [80, 50],
    [2, 3],
    [7.6, 8],
    ['x', 10],
  ])('rows %s is stored as %s', (typed, stored) => expect(rowsSetting(typed)).toBe(stored));

  it('sorts and filters by type', () => {
    const b = board(row('A', 5, 2e6, 0.0001, 1, 4), row('B', -3, 9e6, -0.002, 1), row('C', 9, 5e5), row('D', 1, 6e6, 0.05, 0));
    expect(marketRows('gainers', b, marketView('gainers', {})).map((r) => r[0])).toEqual(['A', 'D', 'B']);
    expect(marketRows('losers', b, marketView('losers', {})).map((r) => r[0])).toEqual(['B', 'D', 'A']);
    expect(marketRows('funding', b, marketView('funding', { minVol: 0 })).map((r) => r[0])).toEqual(['B', 'A']);
    expect(marketRows('gainers', b, marketView('gainers', { minVol: 0, rows: 1 })).map((r) => r[0])).toEqual(['C']);
    expect(fundingText(0.0001, 4)).toBe('+0.0100% /4h');
    expect(fundingText(-0.0002, 0)).toBe('-0.0200% /8h');
  });
});

describe('live card', () => {
  const ev = (kind: string, value: number, extra = 0, window = '') => ({ kind, value, extra, window });
  it.each([
    [ev('volume', 152.4, 1_500_000, '1m'), '152× volume in 1m ($1.50M)', 'ow-accent'],
    [ev('volume', 12.34, 999_950, '1m'), '12.3× volume in 1m ($1000.0K)', 'ow-accent'],
    [ev('price', -3.2, 0, '5m'), '-3.20% in 5m', 'tl-down'],
    [ev('funding', 0.3, 4), 'funding +0.300% /4h', 'tl-up'],
    [ev('funding', -0.31, 0), 'funding -0.310% /8h', 'tl-down'],
    [ev('oi', 5.5, 2e7), 'OI +5.50% in 5m ($20.00M)', 'tl-up'],
    [ev('ls', 0.35), 'long/short 0.35 · crowded short', 'tl-down'],
  ])('%o reads %s', (e, text, cls) => expect(liveText(e)).toEqual({ text, cls }));

  it.each([
    [undefined, 0, { on: false, text: 'connecting' }],
    [{ connected: true }, 1_000, { on: true, text: 'real time' }],
    [{ connected: false }, 1_000, { on: false, text: 'not receiving' }],
    [{ connected: true }, 11_000, { on: false, text: 'no answer' }],
  ])('the dot of %o after %d ms', (board, age, want) => expect(liveState(board, age)).toEqual(want));

  it('never deselects the last kind', () => {
    expect(toggleKind(['price'], 'price')).toEqual(['price']);
    expect(toggleKind(['price', 'oi'], 'oi')).toEqual(['price']);
    expect(toggleKind(['oi'], 'price')).toEqual(['price', 'oi']);
  });

  it('edits volumes in thousands and millions', () => {
    const loaded = { vol_min_usd: 300_000, min_vol24_usd: 2_000_000, sweep_top: 100, include_tradfi: false, vol_mult: 10 };
    const edited = rulesForDialog(loaded);
    expect([edited['vol_min_usd'], edited['min_vol24_usd']]).toEqual([300, 2]);
    edited['vol_min_usd'] = 450;
    edited['sweep_top'] = 49.6;
    const out = rulesFromDialog(loaded, edited);
    expect([out['vol_min_usd'], out['min_vol24_usd'], out['sweep_top'], out['include_tradfi'], out['vol_mult']]).toEqual([450_000, 2_000_000, 50, false, 10]);
  });
});

describe('flush card', () => {
  it.each([
    [-1.5, -3, '50.0%'],
    [1, -3, '0.0%'],
    [-4.2, -3, '100.0%'],
    [null, -3, '0%'],
  ])('market %s against %s fills %s', (m, t, want) => expect(meterWidth(m, t)).toBe(want));
  it('counts whole minutes left, up to 60', () => {
    expect(minutesLeft(12.5 * 60_000, 0)).toBe(13);
    expect(minutesLeft(-5, 0)).toBe(0);
    expect(minutesLeft(3 * 3_600_000, 0)).toBe(60);
  });
});

describe('news card', () => {
  it.each([
    ['https://t.me/s/WatcherGuru?before=12', 'WatcherGuru'],
    ['http://t.me/binance_announcements/123', 'binance_announcements'],
    ['@tree_news', 'tree_news'],
    ['  plain_name#x ', 'plain_name'],
  ])('%s cleans to %s', (typed, name) => expect(cleanChannel(typed)).toBe(name));
  it('puts an arriving item above the first older one shown', () => {
    expect(freshIndex([50, 40, 30], 60)).toBe(0);
    expect(freshIndex([50, 40, 30], 35)).toBe(2);
    expect(freshIndex([50, 40, 30], 10)).toBe(3);
    expect(freshIndex([50, 40, 30], 40)).toBe(2);
    expect(freshIndex([], 10)).toBe(0);
  });
  it('wants 4 to 64 name characters', () => {
    expect(validChannel('abc')).toBe(false);
    expect(validChannel('abcd')).toBe(true);
    expect(validChannel('bad-name')).toBe(false);
  });
  it('filters by source, listings and coins', () => {
    const item = { id: '1', ts: 1, src: 'tg', src_name: 'x', title: 't', tag: 'delisting', coins: [] } as NewsItem;
    expect(passes(item, 'listings', false)).toBe(true);
    expect(passes(item, 'bwe', false)).toBe(false);
    expect(passes(item, 'all', true)).toBe(false);
  });
});

describe('board', () => {
  it('has nine card types and seven default cards', () => {
    expect(CARD_TYPES.map((t) => t.type)).toEqual(['onchain', 'gainers', 'losers', 'funding', 'news', 'unlocks', 'unlockhist', 'live', 'flush']);
    expect(DEFAULT_CARDS).toEqual(['onchain', 'news', 'live', 'gainers', 'losers', 'funding', 'unlocks']);
  });
  it('opens a lone past-unlocks card full page', () => {
    const tab = defaultTab();
    expect(wantsFullView(tab, { 'w:1': { type: 'unlockhist' } })).toBe(true);
    expect(wantsFullView(tab, { 'w:1': { type: 'unlockhist' }, 'w:2': { type: 'live' } })).toBe(false);
    tab.tool = { full: true };
    expect(wantsFullView(tab, { 'w:1': { type: 'live' } })).toBe(true);
  });
  it('drops only cards outside the registry', () => {
    const widgets: Widgets = { a: { type: 'onchain' }, b: { type: 'nope' }, c: {}, d: { type: 'unlocks' } };
    expect(dropUnknownCards(widgets)).toBe(true);
    expect(Object.keys(widgets)).toEqual(['a', 'd']);
  });
});

describe('stores', () => {
  function fake(history: Record<string, unknown[]> = {}) {
    const listeners: ((p: unknown) => void)[] = [];
    const deps: StoreDeps = {
      invoke: (cmd, args) => (cmd === 'feeds_history' ? Promise.resolve(history[String(args?.['kind'])] ?? []) : Promise.reject('no')),
      listen: (_e, h) => {
        listeners.push(h);
        return Promise.resolve(() => {});
      },
      visible: () => true,
      setTimeout: () => 0,
      clearTimeout: () => {},
    };
    return { stores: makeStores(deps), emit: (p: unknown) => listeners.forEach((l) => l(p)) };
  }
  const live: LiveEv = { ts: 5, symbol: 'AUSDT', kind: 'price', window: '1m', value: 3, price: 1, extra: 0 };

  it('keeps a live event that arrives twice, and adds history events by key', async () => {
    const f = fake({ live: [live, { ...live, ts: 4 }] });
    let got: LiveEv[] = [];
    f.stores.liveStore((l) => (got = l));
    await Promise.resolve();
    await Promise.resolve();
    expect(got.map((e) => e.ts)).toEqual([5, 4]);
    f.emit({ kind: 'live', ev: live });
    f.emit({ kind: 'live', ev: live });
    f.emit({ kind: 'news', ev: { id: 'x' } });
    expect(got.map((e) => e.ts)).toEqual([5, 5, 5, 4]);
  });

  it('keeps polling the board for a page shown while the page that started the poll leaves', async () => {
    const timers: (() => void)[] = [];
    let calls = 0;
    const stores = makeStores({
      invoke: (cmd) => (cmd === 'feeds_board' ? (calls++, Promise.resolve({ ts: calls, rows: [], connected: true })) : Promise.reject('no')),
      listen: () => Promise.resolve(() => {}),
      visible: () => true,
      setTimeout: (fn) => timers.push(fn),
      clearTimeout: () => {},
    });
    const pass = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
      timers.shift()?.();
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    let boardShown = true;
    stores.boardPoll(() => boardShown);
    await pass();
    // A full-screen card tab replaces the board before the next pass and asks for the poll itself.
    boardShown = false;
    stores.boardPoll(() => true);
    const before = calls;
    await pass();
    await pass();
    expect(calls).toBeGreaterThan(before);
    expect(stores.lastBoard()?.ts).toBe(calls);
  });

  it('adds a news item once per id, newest first', async () => {
    const f = fake({ news: [{ id: 'a', ts: 10 }] });
    let got: NewsItem[] = [];
    f.stores.newsStore((l) => (got = l));
    await Promise.resolve();
    await Promise.resolve();
    f.emit({ kind: 'news', ev: { id: 'b', ts: 20 } });
    f.emit({ kind: 'news', ev: { id: 'b', ts: 20 } });
    f.emit({ kind: 'news', ev: { id: 'c', ts: 5 } });
    expect(got.map((n) => n.id)).toEqual(['b', 'a', 'c']);
  });
});
