import { afterEach, describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import { SignalLayer, autoSignalRows, drawSignals, filterSignals, signalConfig, type Signal, type SignalsHost } from './signals';
import { StudiesEngine, stickyBucket, type StudiesHost } from './engine';
import { bookBucket, bookLegend, heatColors, heatImage, heatReference, keptSamples, readSamples, stepOf, thermal, type BookSample, type StudyGeo } from './book';
import { deviceHeat } from './heat_draw';
import { barStatsText, liqFeedRows, liqGroups, liqLegend, liqRadius, readLiqs } from './flow';
import { DEFAULT_SESSIONS, SO_DEFAULTS, ensureSo } from './options';

const MIN = 60_000;
const T0 = 1_700_006_400_000;
const bar = (i: number, low: number, high: number, extra: Partial<Bar> = {}): Bar => ({
  time: (T0 + i * MIN) / 1000,
  open: low,
  high,
  low,
  close: high,
  volume: 10,
  tb: 0,
  sv: 0,
  stb: 0,
  ...extra,
});

// A 2-D context that records the calls it gets and draws nothing.
function fakeCtx(): { ctx: CanvasRenderingContext2D; calls: string[] } {
  const calls: string[] = [];
  const ctx = new Proxy(
    {},
    {
      get: (_t, name) => (name === 'measureText' ? () => ({ width: 10 }) : (...args: unknown[]) => calls.push(`${String(name)}(${args.join(',')})`)),
      set: () => true,
    },
  ) as unknown as CanvasRenderingContext2D;
  return { ctx, calls };
}

const deferred = <T>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

const toClean: { destroy(): void }[] = [];
afterEach(() => {
  for (const x of toClean.splice(0)) x.destroy();
});

describe('study options', () => {
  it('a tab without options gets every default, as copies', () => {
    const tab: { so?: unknown } = {};
    const so = ensureSo(tab);
    expect(so).toEqual(SO_DEFAULTS);
    (so.sessList as unknown as { name: string }[])[0]!.name = 'changed';
    expect(DEFAULT_SESSIONS[0]?.name).toBe('Tokyo');
  });

  it('the former default session list is replaced; an edited one stays; a stored value is kept', () => {
    const former = [
      { on: true, name: 'Tokyo', start: '00:00', end: '09:00', color: '#111111', fill: 0.1 },
      { on: true, name: 'London', start: '07:00', end: '16:00', color: '#222222', fill: 0.1 },
      { on: true, name: 'New York', start: '13:00', end: '22:00', color: '#333333', fill: 0.1 },
    ];
    expect(ensureSo({ so: { sessList: former } }).sessList).toEqual(DEFAULT_SESSIONS);
    const edited = former.map((s, i) => (i === 1 ? { ...s, end: '17:00' } : s));
    expect(ensureSo({ so: { sessList: edited } }).sessList).toEqual(edited);
    expect(ensureSo({ so: { obRange: 5 } }).obRange).toBe(5);
  });
});

describe('order book', () => {
  it('the automatic bucket spans the range with about 220 buckets; a set bucket is rounded', () => {
    expect(bookBucket(0, 0.03, 50_000, 0.1)).toBe(136);
    expect(bookBucket(7.4, 0.03, 50_000, 0.1)).toBe(7);
    expect(bookBucket(0, 0.03, 1, 0.1)).toBe(1);
    expect(bookBucket(0, 0.03, NaN, 0.1)).toBe(1);
  });

  it('the automatic bucket holds while the mid moves a little, follows a larger move, yields to the option', () => {
    expect(stickyBucket(136, 0, 0.03, 50_200, 0.1)).toBe(136);
    expect(stickyBucket(136, 0, 0.03, 70_000, 0.1)).toBe(191);
    expect(stickyBucket(136, 40, 0.03, 50_000, 0.1)).toBe(40);
    expect(stickyBucket(0, 0, 0.03, 50_000, 0.1)).toBe(136);
  });

  it('levels with a missing or non-finite size are skipped', () => {
    const s = readSamples([{ t: 1, m: 100, l: [[10, 1, 0], [11, null, 2], [12, 'x', 1], [13, 0, 4]] }, { t: 'bad', l: [] }]);
    expect(s).toEqual([{ t: 1, m: 100, l: [[10, 1, 0], [13, 0, 4]] }]);
  });

  it('the reference reads every sample up to 40 kept, every second one at 100', () => {
    // Even samples hold a small level, odd ones a large one: every-second reading sees only small ones.
    const kept = (n: number) =>
      Array.from({ length: n }, (_, i) => ({ s: { t: i, m: 1, l: [[1, i % 2 ? 1000 : 1, 0]] } as BookSample, x: i * 3 }));
    expect(heatReference(kept(10), 1)).toBe(1000);
    expect(heatReference(kept(100), 1)).toBe(1);
    // All sizes zero: the reference is 1, not 0.
    expect(heatReference([{ s: { t: 0, m: 1, l: [[5, 0, 0]] } }], 1)).toBe(1);
  });

  it('a heat-map pass keeps samples at least 2 px apart and paints each cell in its side and step', () => {
    const geo: StudyGeo = { width: 600, height: 400, x: (ms) => ms / 1000, y: (p) => 400 - (p - 900) * 2, precision: 1 };
    const samples: BookSample[] = [];
    for (let t = 0; t < 600; t++) {
      const l: [number, number, number][] = [];
      for (let k = 900; k < 1100; k++) l.push(k < 1000 ? [k, 1 + ((k * t) % 13), 0] : [k, 0, 1 + ((k + t) % 11)]);
      samples.push({ t: t * 1000, m: 1000, l });
    }
    expect(keptSamples(samples, { ...geo, x: (ms) => ms / 1500 }, 0).length).toBe(200);
    const kept = keptSamples(samples, geo, 0).slice(0, 3);
    const so = ensureSo({});
    const colors = heatColors(so);
    const img = heatImage(kept, geo, 1, 10_000, colors);
    // The plot shows prices 900 to 1100: buckets 1099 down to 900; the samples at x 0, 2 and 4
    // cover columns 0 to 7.
    expect([img?.kTop, img?.rows, img?.left, img?.width]).toEqual([1099, 200, 0, 8]);
    const at = (k: number, col: number) => img?.pixels[(1099 - k) * 8 + col];
    // Kept: t 0 at x 0, t 2 at x 2 (t 1 is 1 px away). Bucket 950 at t 0: a bid of 1 → 0.095;
    // at t 2 (columns 2 and 3; the next sample starts at 4): 1 + (1900 % 13) = 3 → 0.285.
    expect(at(950, 0)).toBe(colors[Math.floor(0.095 ** 0.6 * 12)]);
    expect([at(950, 2), at(950, 3)]).toEqual([colors[Math.floor(0.285 ** 0.6 * 12)], colors[Math.floor(0.285 ** 0.6 * 12)]]);
    // An ask bucket takes the ask colours; a cell below 0.04 stays empty.
    expect(at(1050, 0)).toBe(colors[12 + stepOf((1 + (1050 % 11)) * 1050 / 10_000)]);
    expect(heatImage(kept, geo, 1, 1e9, colors)?.pixels.every((p) => p === 0)).toBe(true);
  });

  it('the window starts at the first sample at or after its start', () => {
    const samples: BookSample[] = Array.from({ length: 50 }, (_, i) => ({ t: i * 1000, m: 1, l: [] }));
    const geo: StudyGeo = { width: 600, height: 400, x: (ms) => ms / 100, y: (p) => p, precision: 1 };
    for (const [from, first] of [[0, 0], [12_500, 13_000], [13_000, 13_000], [49_000, 49_000]] as const) {
      expect(keptSamples(samples, geo, from)[0]?.s.t).toBe(first);
    }
    expect(keptSamples(samples, geo, 50_000)).toEqual([]);
  });

  // Every device pixel of the kept picture shows the colour of the cell under its centre, that
  // colour worked out here from the sizes alone: a step of min(11, floor(intensity^0.6 × 12)) over
  // the 97th-percentile reference, bids in the bid colours and asks in the ask ones.
  it('the device picture shows each cell in the colour its size gives, at any pixel ratio', () => {
    const n = 30;
    const buckets = 12;
    const samples: BookSample[] = Array.from({ length: n }, (_, i) => ({
      t: i * 1000,
      m: 106,
      l: Array.from({ length: buckets }, (_, j): [number, number, number] => {
        const size = 40 + ((i * 7 + j * 13) % 23) * 10 + (j === 3 && i % 5 === 0 ? 900 : 0);
        return j < 6 ? [100 + j, size, 0] : [100 + j, 0, size];
      }),
    }));
    // 3 px per sample, 5 px per bucket, bucket 111 at the top of the plot.
    const geo: StudyGeo = { width: 200, height: 60, x: (ms) => (ms / 1000) * 3, y: (p) => (112 - p) * 5, precision: 1 };
    const kept = keptSamples(samples, geo, 0);
    expect(kept.length).toBe(n);
    const values = kept.flatMap(({ s }) => s.l.map(([k, b, a]) => (b + a) * k));
    values.sort((x, y) => x - y);
    const ref = values[Math.floor(values.length * 0.97)] as number;
    expect(heatReference(kept, 1)).toBe(ref);
    const colors = heatColors(ensureSo({ so: { heatRamp: 'thermal' } }));
    const expected = (i: number, k: number) => {
      const [, bid, ask] = samples[i]?.l[k - 100] as [number, number, number];
      const intensity = Math.min(1, ((bid > 0 ? bid : ask) * k) / ref);
      return colors[Math.min(11, Math.floor(intensity ** 0.6 * 12)) + (bid > 0 ? 0 : 12)];
    };
    const img = heatImage(kept, geo, 1, ref, colors);
    if (!img) throw new Error('no image');
    for (const ratio of [1, 1.5, 2, 3]) {
      const dev = deviceHeat(img, ratio, 5 * ratio);
      if (!dev) throw new Error('no device picture');
      expect([dev.width, dev.height]).toEqual([Math.ceil(img.width * ratio), buckets * 5 * ratio]);
      const wrong: string[] = [];
      for (let dy = 0; dy < dev.height; dy++) {
        for (let dx = 0; dx < dev.width; dx++) {
          // A sample paints from its x to 0.5 px into the next one's column, which the next paints over.
          const col = Math.floor((dx + 0.5) / ratio);
          const k = 111 - Math.floor((dy + 0.5) / (5 * ratio));
          if (dev.pixels[dy * dev.width + dx] !== expected(Math.min(n - 1, Math.floor(col / 3)), k)) wrong.push(`${ratio}:${dx},${dy}`);
        }
      }
      expect(wrong.slice(0, 5)).toEqual([]);
    }
  });

  it('the intensity step is min(11, floor(intensity^0.6 × 12)), at its edges too', () => {
    const edges = Array.from({ length: 12 }, (_, s) => (s / 12) ** (1 / 0.6));
    for (const v of [0.04, 0.1, 0.5, 0.999, 1, ...edges.slice(1), ...edges.slice(1).map((e) => e - 1e-12)]) {
      expect(stepOf(v)).toBe(Math.min(11, Math.floor(v ** 0.6 * 12)));
    }
  });

  it('the legend sums the live levels within 1 % of the mid', () => {
    const live = { bids: [[999, 2], [985, 100]] as [number, number][], asks: [[1001, 1]] as [number, number][] };
    expect(bookLegend(true, live, 1000, 1)).toBe('±1%: bid $1998 · ask $1001 (67% bid)');
    expect(bookLegend(false, live, 1000, 1)).toBe('connecting…');
  });

  it('the thermal ramp runs through its points', () => {
    expect(thermal(0)).toBe('rgb(11, 29, 77)');
    // The input stops at 0.999, just short of white.
    expect(thermal(1)).toBe('rgb(255, 255, 254)');
    expect(thermal(0.5)).toBe('rgb(136, 152, 96)');
  });
});

describe('liquidations and bar statistics', () => {
  it('rows of at least the minimum are counted, grouped per bar and side, largest first', () => {
    const rows = readLiqs({ rows: [[T0 + 1000, 1, 100, 1, 30_000], [T0 + 2000, 1, 110, 1, 90_000], [T0 + 3000, 0, 100, 1, 50_000], [T0, 0, 1, 1, 10], [T0, null, 1, 1, 1e6]] });
    expect(rows.length).toBe(4);
    expect(liqLegend(rows, 20_000)).toBe('3 ev · long $120.0K · short $50.0K · sampled');
    const groups = liqGroups(rows, 20_000, (ms) => ms - (ms % MIN));
    expect(groups.map((g) => [g.side, g.usd, g.n, g.pxUsd / g.usd])).toEqual([
      [1, 120_000, 2, 107.5],
      [0, 50_000, 1, 100],
    ]);
    expect(liqRadius(20_000, 20_000, 1)).toBeCloseTo(5.2);
    expect(liqRadius(1e12, 20_000, 1)).toBe(30);
  });

  it('the feed writes each time on the clock of the display zone', () => {
    const at = Date.UTC(2026, 11, 16, 10, 0, 5);
    const rows = readLiqs({ rows: [[at, 1, 100, 1, 30_000], [at - 60_000, 0, 101, 1, 40_000]] });
    const texts = (tz: string) => liqFeedRows(rows, ensureSo({}), 1, tz).map((r) => r.text);
    expect(texts('UTC')).toEqual(['10:00:05 LONG liq 100.0 $30.0K', '09:59:05 SHORT liq 101.0 $40.0K']);
    expect(texts('Asia/Kolkata')[0]).toBe('15:30:05 LONG liq 100.0 $30.0K');
  });

  it('a bar before the trade buffer reads the candle\'s taker-buy volume and says so', () => {
    const b = bar(0, 100, 101, { volume: 10, tb: 6, open: 100, close: 101 });
    const text = barStatsText(b, { buy: 1, sell: 1, buyUsd: 1, sellUsd: 1, n: 5, max: 9 }, T0 + 10 * MIN, MIN, ensureSo({}), 1);
    expect(text).toBe('O 100.0 H 101.0 L 100.0 C 101.0  ·  Vol T 10.0  ·  B 6.00 S 4.00  ·  D +2.00  ·  Trades —  ·  Avg —  ·  Max — (klines)');
    const inBuffer = barStatsText(b, { buy: 3, sell: 5, buyUsd: 300, sellUsd: 500, n: 4, max: 250 }, T0, MIN, ensureSo({ so: { bsOhlc: false } }), 1);
    expect(inBuffer).toBe('Vol T 8.00  ·  B 3.00 S 5.00  ·  D −2.00  ·  Trades 4.0  ·  Avg $200  ·  Max $250');
  });
});

function studiesHost(): StudiesHost & { ws: Record<string, unknown> & { symbol: string; tfMin: number; mask: number }; vals: Map<string, string> } {
  const vals = new Map<string, string>();
  return {
    ws: { symbol: 'BTCUSDT', tfMin: 1, mask: 65535, obHeat: true, liqs: true, barStats: true },
    candles: [bar(0, 49_990, 50_000), bar(1, 49_995, 50_000)],
    destroyed: false,
    tick: 0.1,
    precision: 1,
    tfMs: MIN,
    mainEl: {} as HTMLElement,
    plotSize: () => ({ width: 800, height: 400 }),
    timeToX: () => 0,
    priceToY: (p) => 200 - p,
    logScale: () => false,
    barStart: (ms) => ms - (ms % MIN),
    setStudyVal: (k, t) => vals.set(k, t),
    redrawOverlay: () => {},
    now: () => T0 + 2 * MIN,
    tz: () => 'UTC',
    vals,
  };
}

describe('studies engine', () => {
  it('polls the book every tick, liquidations every 5th and bar statistics every 3rd', async () => {
    const host = studiesHost();
    const calls: string[] = [];
    const engine = new StudiesEngine(host, {
      bookPoll: async (symbol, bucket, r, since, live) => {
        calls.push(`book ${symbol} ${bucket} ${r} ${since} ${live}`);
        return { tick: 0.1, bucket, synced: true, mid: 50_000, snaps: [{ t: T0 + MIN, m: 50_000, l: [[3676, 1, 0]] }] };
      },
      liquidations: async () => (calls.push('liqs'), { rows: [] }),
      barStats: async () => (calls.push('stats'), { bars: [], buffer_start: 0 }),
    });
    toClean.push(engine);
    for (let i = 0; i < 6; i++) {
      engine.tick();
      await Promise.resolve();
      await Promise.resolve();
    }
    expect(calls.filter((c) => c === 'liqs').length).toBe(2);
    expect(calls.filter((c) => c === 'stats').length).toBe(2);
    const book = calls.filter((c) => c.startsWith('book'));
    expect(book.length).toBe(6);
    expect(book[0]).toBe('book BTCUSDT 136 0.03 0 600');
    expect(book[1]).toBe(`book BTCUSDT 136 0.03 ${T0 + MIN} 600`);
    expect(host.vals.get('obheat')).toMatch(/^±1%: bid \$/);
    expect(host.vals.get('liqs')).toBe('0 ev · long $0 · short $0 · sampled');
    // A changed bucket forgets the samples and asks from 0 again.
    (host.ws.so as Record<string, unknown>).obBucket = 50;
    engine.tick();
    await Promise.resolve();
    expect(calls.filter((c) => c.startsWith('book')).pop()).toBe('book BTCUSDT 50 0.03 0 600');
    // Hidden: no more polling.
    host.ws.studyHidden = { obheat: true };
    const before = calls.length;
    engine.tick();
    expect(calls.length).toBe(before);
  });

  it('a book reply that arrives after the symbol changed touches nothing', async () => {
    const host = studiesHost();
    const d = deferred<unknown>();
    const engine = new StudiesEngine(host, { bookPoll: () => d.promise, liquidations: async () => ({}), barStats: async () => ({}) });
    toClean.push(engine);
    engine.tick();
    host.ws.symbol = 'ETHUSDT';
    engine.tick();
    d.resolve({ tick: 0.1, bucket: 136, synced: true, mid: 50_000, snaps: [{ t: T0, m: 50_000, l: [[1, 1, 0]] }], live: { bids: [[1, 1]], asks: [] } });
    await Promise.resolve();
    await Promise.resolve();
    expect(engine.symbol).toBe('ETHUSDT');
    expect(engine.samples).toEqual([]);
    expect(engine.live).toBeUndefined();
    expect(engine.synced).toBe(false);
  });
});

describe('footprint signals', () => {
  const sig = (over: Partial<Signal>): Signal => ({
    id: 1,
    kind: 'stacked_imbalance',
    side: 'bear',
    bar_t: T0,
    price_lo: 100,
    price_hi: 101,
    is_level: false,
    end_t: null,
    strength: 50,
    ...over,
  });

  it('the automatic row size follows the median bar range over 25 ticks, up the 1-2-5 series', () => {
    const bars = (ticks: number, n = 10) => Array.from({ length: n }, (_, i) => bar(i, 100, 100 + ticks * 0.1));
    expect(autoSignalRows(bars(37), 0.1)).toBe(2);
    expect(autoSignalRows(bars(25), 0.1)).toBe(1);
    expect(autoSignalRows(bars(26), 0.1)).toBe(2);
    expect(autoSignalRows(bars(130), 0.1)).toBe(10);
    expect(autoSignalRows(bars(37, 4), 0.1)).toBe(0);
    // An even count of bars: the median lies between the two middle ranges (25 ticks, not 30).
    const mixed = [20, 20, 20, 30, 30, 30].map((t, i) => bar(i, 100, 100 + t * 0.1));
    expect(autoSignalRows(mixed, 0.1)).toBe(1);
  });

  it('filters by strength and by kind switch; naked POC only when switched on', () => {
    const so = ensureSo({});
    const list = [sig({ id: 1, strength: 39 }), sig({ id: 2, strength: 40 }), sig({ id: 3, kind: 'naked_poc', is_level: true }), sig({ id: 4, kind: 'new_kind' })];
    expect(filterSignals(list, so).map((s) => s.id)).toEqual([2, 4]);
    so.sigNakedPoc = true;
    expect(filterSignals(list, so).map((s) => s.id)).toEqual([2, 3, 4]);
  });

  it('the configuration rounds its counts', () => {
    const cfg = signalConfig(ensureSo({ so: { sigStackMin: 3.6, sigImbRatio: 2.5 } }));
    expect(cfg.stack_min).toBe(4);
    expect(cfg.imb_ratio).toBe(2.5);
    expect(Object.keys(cfg).length).toBe(16);
  });

  it('two bear markers of one bar stack 14 and 29 px above their high; ended levels are not drawn', () => {
    const { ctx } = fakeCtx();
    const so = ensureSo({});
    const placed = drawSignals(ctx, [sig({ id: 'a', kind: 'exhaustion' }), sig({ id: 'b', kind: 'delta_divergence' }), sig({ id: 'c', is_level: true, end_t: T0 })], {
      width: 500,
      height: 400,
      spacing: 8,
      x: () => 100,
      y: (p) => 1000 - p * 5,
      so,
      color: () => '#ff0000',
      liq: () => false,
      bg: '#000000',
    });
    const yHi = 1000 - 101 * 5;
    expect(placed).toEqual([
      ['a', 100, yHi - 14],
      ['b', 100, yHi - 29],
    ]);
  });

  function signalHost(over: Partial<SignalsHost> = {}): SignalsHost & { vals: Map<string, string> } {
    const vals = new Map<string, string>();
    const candles = Array.from({ length: 20 }, (_, i) => bar(i, 100, 103.7));
    return {
      ws: { symbol: 'BTCUSDT', tfMin: 1, mask: 65535, signals: true },
      candles,
      destroyed: false,
      subMinute: false,
      tick: 0.1,
      tfMs: MIN,
      groupTicks: 5,
      visibleBars: () => candles.slice(10),
      plotSize: () => ({ width: 500, height: 400 }),
      barSpacing: () => 8,
      timeToX: () => 0,
      priceToY: (p) => p,
      logScale: () => false,
      setStudyVal: (k, t) => vals.set(k, t),
      redrawOverlay: () => {},
      vals,
      ...over,
    };
  }

  it('one history request with its key, live polls with the same row size; an identical live reply keeps the version', async () => {
    const host = signalHost();
    const asked: string[] = [];
    const live = [sig({ id: 7, strength: 60, vol: 12.341 })];
    const layer = new SignalLayer(
      host,
      {
        footprintSignals: async (symbol, tfMin, from, to, group, mask) => {
          asked.push(`hist ${symbol} ${tfMin} ${group} ${mask} ${to - from}`);
          return { signals: [sig({ id: 1 })], group, notice: 'history_population' };
        },
        footprintSignalsLive: async (_s, _t, group) => {
          asked.push(`live ${group}`);
          return { live: live.map((s) => ({ ...s, vol: 12.339 })) };
        },
      },
      () => [],
    );
    toClean.push(layer);
    await layer.pollLive();
    await Promise.resolve();
    expect(asked).toEqual(['hist BTCUSDT 1 2 65535 1200000', 'live 2']);
    expect(host.vals.get('signals')).toBe('rows: 2 ticks · older bars: Binance perp only');
    const v = layer.version;
    await layer.pollLive();
    expect(layer.version).toBe(v);
    expect(asked.filter((a) => a.startsWith('hist')).length).toBe(1);
    expect(layer.list().map((s) => s.id)).toEqual([1, 7]);
  });

  it('a history reply for an older key is dropped and asked again; sub-minute charts ask nothing', async () => {
    const host = signalHost();
    const d = deferred<unknown>();
    let n = 0;
    const layer = new SignalLayer(
      host,
      {
        footprintSignals: (_s, _t, _f, _to, group) => (++n === 1 ? d.promise : Promise.resolve({ signals: [], group })),
        footprintSignalsLive: async () => ({ live: [] }),
      },
      () => [],
    );
    toClean.push(layer);
    const first = layer.fetchRange();
    host.ws.mask = 21845;
    d.resolve({ signals: [sig({ id: 9 })], group: 2 });
    await first;
    await Promise.resolve();
    expect(n).toBe(2);
    expect(layer.history).toEqual([]);
    expect(layer.coverKey.split('|')[3]).toBe('21845');

    let asked = 0;
    const sub = new SignalLayer(
      signalHost({ subMinute: true }),
      { footprintSignals: async () => (asked++, {}), footprintSignalsLive: async () => (asked++, {}) },
      () => [],
    );
    toClean.push(sub);
    await sub.pollLive();
    await sub.fetchRange(true);
    expect(asked).toBe(0);
  });

  it('a $50,000 liquidation in the bar and near the rows gives the "liq" badge', async () => {
    const rows: [number, number, number, number, number][] = [[T0 + 5000, 1, 101.3, 1, 60_000]];
    const layer = new SignalLayer(signalHost(), { footprintSignals: async () => ({}), footprintSignalsLive: async () => ({}) }, () => rows);
    toClean.push(layer);
    layer.lastGroup = 2;
    const s = sig({ provisional: true, venue_top: [0, 0.62] });
    expect(layer.badges(s)).toEqual(['forming', 'liq', 'binance:perp 62%']);
    rows[0] = [T0 + 5000, 1, 101.5, 1, 60_000];
    expect(layer.badges(s)).not.toContain('liq');
  });
});
