import { describe, expect, it } from 'vitest';
import type { MarketEntry } from '../chart/topbar/markets';
import type { Signal } from '../chart/studies/signals';
import { infoText, ladder, readPoll, rowsPerSide, spreadText, storedGroup } from './dom_model';
import { signalEntries, sortEntries } from './signals_model';
import { classLine, metricValue, valueTone } from './stats_model';
import { addToBuckets, boldFrom, counter, listed, prepend, tapeRecords, venueLetters, venueTitle, type TapeRecord } from './tape_model';
import {
  cellText,
  healthLines,
  nextSort,
  shownColumns,
  sortSymbols,
  splitTiles,
  symbolStatus,
  tileColour,
  tooltipAt,
  type StreamRow,
} from './watch_model';

const row = (src: number, state: string, extra: Partial<StreamRow> = {}): StreamRow => ({ src, symbol: 'BTCUSDT', state, trades: 0, reconnects: 0, backfilled: 0, note: '', ...extra });

function market(symbol: string, m: Partial<MarketEntry> = {}): MarketEntry {
  return { symbol, base: symbol.replace(/USDT$/, ''), price: 1, change: 0, volume: 1, trades: null, venue: 'binance', class: 'crypto', name: '', ...m };
}

describe('watchlist status', () => {
  it.each([
    ['live perp, stale spot', [row(0, 'live'), row(1, 'stale')], 'stale'],
    ['stale outweighs reconnecting', [row(0, 'reconnecting'), row(2, 'stale')], 'stale'],
    ['backfilling counts as reconnecting', [row(0, 'live'), row(2, 'backfilling')], 'reconnecting'],
    ['connecting counts as reconnecting', [row(0, 'connecting')], 'reconnecting'],
    ['only live and unsupported rows', [row(0, 'live'), row(5, 'unsupported')], 'live'],
    ['no row of the symbol', [{ ...row(0, 'live'), symbol: 'ETHUSDT' }], 'connecting'],
  ])('%s → %s', (_name, streams, want) => {
    expect(symbolStatus({ streams }, 'BTCUSDT')).toBe(want);
  });

  it('is "connecting" before the first snapshot, and the health area is empty', () => {
    expect(symbolStatus(undefined, 'BTCUSDT')).toBe('connecting');
    expect(healthLines(undefined, 'BTCUSDT')).toEqual([]);
  });
});

describe('health area', () => {
  it('shows the perp trade count, the spot state and a throttled venue without streams', () => {
    const snap = {
      streams: [row(0, 'live', { trades: 42 }), row(1, 'stale', { note: 'no trades for 50 s', trades: 7, reconnects: 2, backfilled: 3 })],
      throttled: [
        { exchange: 'binance', throttled: false },
        { exchange: 'okx', throttled: true },
      ],
    };
    const lines = healthLines(snap, 'BTCUSDT');
    expect(lines.map((l) => l.venue)).toEqual(['binance', 'bybit', 'okx', 'bitget', 'gate', 'mexc', 'htx', 'kucoin']);
    const [binance, , okx] = lines;
    expect(binance?.perp?.text).toBe('42');
    expect(binance?.spot?.text).toBe('stale');
    expect(binance?.spot?.title).toBe('stale — no trades for 50 s\ntrades 7 · reconnects 2 · backfilled 3');
    expect(okx?.throttled).toBe(true);
    expect(okx?.perp).toBeNull();
    expect(binance?.throttled).toBe(false);
  });
});

describe('watchlist table', () => {
  const markets = new Map([
    ['AUSDT', market('AUSDT', { change: 5 })],
    ['BUSDT', market('BUSDT', { change: -2 })],
  ]);

  it('sorts a market column descending first, reverses on a second click; no record counts as 0', () => {
    const first = nextSort({ key: 'symbol', dir: 1 }, 'change');
    expect(first).toEqual({ key: 'change', dir: -1 });
    expect(sortSymbols(['BUSDT', 'CUSDT', 'AUSDT'], first, markets)).toEqual(['AUSDT', 'CUSDT', 'BUSDT']);
    const second = nextSort(first, 'change');
    expect(sortSymbols(['BUSDT', 'CUSDT', 'AUSDT'], second, markets)).toEqual(['BUSDT', 'CUSDT', 'AUSDT']);
    expect(nextSort(second, 'symbol')).toEqual({ key: 'symbol', dir: 1 });
  });

  it('skips unknown column keys and shows "—" for a missing record or a null value', () => {
    expect(shownColumns(['price', 'mcap', 'change']).map((c) => c.key)).toEqual(['price', 'change']);
    const [price] = shownColumns(['price']);
    expect(cellText(price!, market('XUSDT', { price: null }))).toBe('—');
    expect(cellText(price!, undefined)).toBe('—');
    expect(cellText(price!, market('XUSDT', { price: 71234.56 }))).toBe('71234.6');
  });
});

describe('heat map', () => {
  it('gives two tiles of weights 3 and 1 in a wide area three quarters and one quarter of the width', () => {
    expect(splitTiles([3, 1], { x: 0, y: 0, w: 400, h: 200 })).toEqual([
      { x: 0, y: 0, w: 300, h: 200 },
      { x: 300, y: 0, w: 100, h: 200 },
    ]);
  });

  it('fills the whole area with one tile, stacks in a tall area, and covers the area exactly', () => {
    expect(splitTiles([5], { x: 0, y: 0, w: 300, h: 400 })).toEqual([{ x: 0, y: 0, w: 300, h: 400 }]);
    const tall = splitTiles([1, 1], { x: 0, y: 0, w: 100, h: 300 });
    expect(tall[1]).toEqual({ x: 0, y: 150, w: 100, h: 150 });
    const many = splitTiles([50, 20, 10, 10, 5, 3, 2], { x: 0, y: 0, w: 500, h: 300 });
    expect(many).toHaveLength(7);
    expect(many.reduce((a, r) => a + r.w * r.h, 0)).toBeCloseTo(500 * 300, 6);
  });

  it.each([
    [7, 'rgba(46,189,133,1)'],
    [0, 'rgba(46,189,133,0.25)'],
    [-3, 'rgba(246,70,93,0.75)'],
    [null, 'rgba(46,189,133,0.25)'],
  ])('a change of %s is coloured %s', (change, want) => {
    expect(tileColour(change)).toBe(want);
  });

  it('keeps the tooltip inside the window', () => {
    expect(tooltipAt(100, 100, 1000, 800)).toEqual({ left: 114, top: 114 });
    expect(tooltipAt(950, 790, 1000, 800)).toEqual({ left: 800, top: 670 });
  });
});

describe('market data', () => {
  it.each([
    [0.05, '%', '0.0500%'],
    [0, '%', '0.00%'],
    [-0.5, '%', '-0.50%'],
    [1_234_567, 'usd', '$1.23M'],
    [2.5, 'x', '2.50×'],
    [0.12345, 'ln', '0.123'],
    [99.5, '', '99.50'],
    [150.4, 'other', '150'],
    [null, '%', 'n/a'],
    ['3', 'usd', 'n/a'],
  ])('%s with unit "%s" reads %s', (value, unit, want) => {
    expect(metricValue(value, unit)).toBe(want);
  });

  it('colours change rows only, a null change as up', () => {
    expect(valueTone({ key: 'chg24', label: 'Price change 24h', value: -1 })).toBe('down');
    expect(valueTone({ key: 'ath_chg', label: '% from ATH', value: null })).toBe('up');
    expect(valueTone({ key: 'oi', label: 'Open interest', value: -1 })).toBe('');
  });

  it('names the class, and an unknown class Traditional-market', () => {
    expect(classLine('commodity').startsWith('Commodity contract on crypto exchanges:')).toBe(true);
    expect(classLine('preipo').startsWith('Pre-IPO contract')).toBe(true);
    expect(classLine('bond').startsWith('Traditional-market contract')).toBe(true);
  });
});

describe('footprint signals list', () => {
  const sig = (id: number, s: Partial<Signal>): Signal => ({
    id,
    kind: 'exhaustion',
    side: 'bull',
    bar_t: 0,
    price_lo: 99,
    price_hi: 101,
    is_level: false,
    end_t: null,
    strength: 50,
    ...s,
  });
  const ctx = { last: 100, lastBarMs: 60 * 60_000, tfMs: 60_000, mid: (s: Signal) => (s.price_lo + s.price_hi) / 2, badges: () => [] };

  it('lists the active and tested levels and the 20 newest markers', () => {
    const markers = Array.from({ length: 30 }, (_, i) => sig(i, { bar_t: i * 60_000 }));
    const levels = [
      sig(100, { is_level: true, status: 'active', kind: 'naked_poc' }),
      sig(101, { is_level: true, status: 'tested', kind: 'naked_poc' }),
      sig(102, { is_level: true, status: 'broken', kind: 'naked_poc' }),
    ];
    const entries = signalEntries([...markers, ...levels], ctx);
    expect(entries).toHaveLength(22);
    expect(entries.filter((e) => e.s.is_level).map((e) => e.s.id)).toEqual([100, 101]);
    expect(Math.min(...entries.filter((e) => !e.s.is_level).map((e) => e.s.id as number))).toBe(10);
  });

  it('works out distance and age, and sorts by absolute distance keeping ties in order', () => {
    const entries = signalEntries(
      [sig(1, { price_lo: 102, price_hi: 104, bar_t: 58 * 60_000 }), sig(2, { price_lo: 96, price_hi: 98, bar_t: 70 * 60_000 }), sig(3, { price_lo: 98, price_hi: 100, bar_t: 0 })],
      ctx,
    );
    // Markers come newest first; the two at ±3 % keep that order.
    expect(entries.map((e) => [e.s.id, e.age])).toEqual([
      [2, 0],
      [1, 2],
      [3, 60],
    ]);
    const byDist = sortEntries(entries, 'dist', 1);
    expect(byDist.map((e) => e.s.id)).toEqual([3, 2, 1]);
    expect(byDist.map((e) => e.dist)).toEqual([-1, -3, 3]);
    expect(sortEntries(entries, 'age', -1).map((e) => e.s.id)).toEqual([3, 1, 2]);
  });
});

describe('tape', () => {
  const t = (notional: number, ms = 1): TapeRecord => [ms, 100, notional / 100, 1, 0, notional];

  it('lists from tapeMin and prints bold from max(tapeMin × 10, 250,000)', () => {
    const buffer = [t(19_999), t(200_000), t(250_000)];
    expect(listed(buffer, 20_000).map((r) => r[5])).toEqual([200_000, 250_000]);
    expect(boldFrom(20_000)).toBe(250_000);
    expect(boldFrom(50_000)).toBe(500_000);
    expect(boldFrom(0)).toBe(250_000);
    expect(listed(buffer, 0)).toHaveLength(3);
  });

  it('shows only the 80 newest matching trades', () => {
    const buffer = Array.from({ length: 100 }, (_, i) => t(30_000, 100 - i));
    const rows = listed(buffer, 20_000);
    expect(rows).toHaveLength(80);
    expect(rows[0]?.[0]).toBe(100);
  });

  it('takes only six-element records of finite numbers', () => {
    const got = tapeRecords([[1, 100, 1, 1, 0, 100], [1, null, 1, 1, 0, 100], [1, 100, 1, 1, 0], [1, 100, 1, 1, 0, Number.NaN], 'x', [1, '100', 1, 1, 0, 100]]);
    expect(got).toEqual([[1, 100, 1, 1, 0, 100]]);
  });

  it('keeps the buffer newest first and at most 1,500 long', () => {
    const old = Array.from({ length: 1500 }, (_, i) => t(1, 1000 - i));
    const next = prepend(old, [t(1, 2000), t(1, 2001)]);
    expect(next).toHaveLength(1500);
    expect(next.slice(0, 3).map((r) => r[0])).toEqual([2001, 2000, 1000]);
  });

  it('counts 60 s of buckets; after a long pause the next event leaves only its own amounts', () => {
    let b = addToBuckets([], 1000, 2, 1);
    b = addToBuckets(b, 1000, 1, 0);
    b = addToBuckets(b, 1030, 0, 4);
    expect(counter(b).text).toBe('60s  buy 3.00  sell 5.00  Δ -2.00');
    expect(counter(b).buyShare).toBeCloseTo(3 / 8);
    b = addToBuckets(b, 1200, 1, 1);
    expect(counter(b).text).toBe('60s  buy 1.00  sell 1.00  Δ 0');
    expect(counter([]).buyShare).toBe(0);
  });

  it.each([
    [3, 'by', 'bybit:spot'],
    [0, 'bi', 'binance:perp'],
    [6, 'bi', 'bitget:perp'],
  ])('source %d shows %s', (src, letters, name) => {
    expect(venueLetters(src)).toBe(letters);
    expect(venueTitle(src, 1_234_567)).toBe(`${name} · $1.2M`);
  });
});

describe('DOM ladder', () => {
  it('puts a best bid of 100.04 and a best ask of 100.06 into the rows 100 and 101 at 10 ticks of 0.1', () => {
    const l = ladder({ bids: [[100.04, 2], [99.5, 1]], asks: [[100.06, 3], [101.9, 1]] }, 0.1, 10, 6);
    expect(l?.bestBid).toBe(100);
    expect(l?.bestAsk).toBe(101);
    expect(l?.asks.slice(0, 2)).toEqual([
      [101, 3],
      [102, 1],
    ]);
    expect(l?.bids.slice(0, 2)).toEqual([
      [100, 2],
      [99, 1],
    ]);
    expect(spreadText(l!, 100.5, 1)).toBe('  spread 1.0 (99.5 bp)');
  });

  it('counts every grouped row in the imbalance, also rows beyond the shown ones', () => {
    const bids: [number, number][] = Array.from({ length: 20 }, (_, i) => [99 - i, 1]);
    const l = ladder({ bids, asks: [[101, 10]] }, 1, 1, 6);
    expect(l?.bids).toHaveLength(6);
    expect(infoText(l!)).toBe('Σ bid 20.0 · ask 10.0 · 33% imb');
  });

  it.each([
    [100, 6],
    [2000, 40],
    [0, 9],
    [440, 10],
  ])('a body %d px high shows %d rows per side', (h, n) => {
    expect(rowsPerSide(h)).toBe(n);
  });

  it('needs both sides', () => {
    expect(ladder({ bids: [[1, 1]], asks: [] }, 0.1, 1, 6)).toBeNull();
  });

  it('reads a reply into a book, or into the info text without live levels', () => {
    expect(readPoll({ synced: true, tick: 0.1, live_bucket: 1, live: { bids: [[1000, 2]], asks: [[1001, 3]] } })).toEqual({
      book: { bids: [[100, 2]], asks: [[100.10000000000001, 3]] },
    });
    expect(readPoll({ synced: false, tick: 0.1 })).toEqual({ info: 'connecting…' });
    expect(readPoll({ synced: true, tick: 0.1 })).toEqual({ info: '' });
    expect(readPoll({ synced: true, tick: null, live: { bids: [], asks: [] } })).toEqual({ info: 'connecting…' });
    expect([storedGroup(null), storedGroup('x'), storedGroup('10')]).toEqual([1, 1, 10]);
  });
});
