import { describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import { NO_OI_HISTORY, liqHeatKey, liqHeatNote, liqLevels, oiPerBar, type LiqLevel } from './liq_heat';
import { gridReference, heatStep, liqGrid } from './liq_heat_draw';
import { LiqHeatRun } from './liq_heat_run';
import { ensureSo, type StudyOptions } from './options';

const MIN = 60_000;
const T0 = 1_750_000_000_000 - (1_750_000_000_000 % MIN);

function bar(i: number, low: number, high: number, close = (low + high) / 2): Bar {
  return { time: (T0 + i * MIN) / 1000, open: close, high, low, close, volume: 1, tb: 0, sv: 0, stb: 0 };
}

// One OI point at each bar's end.
const points = (values: number[]) => values.map((v, i) => ({ ts: T0 + (i + 1) * MIN, v }));

function onlyLev5(): StudyOptions {
  const so = ensureSo({});
  Object.assign(so, { lev5: true, lev10: false, lev25: false, lev50: false, lev100: false, lhMmr: 0 });
  return so;
}

describe('liquidation levels', () => {
  it('with lev5 only gives every level half the rise times the survival ratio', () => {
    const candles = [bar(0, 99, 101), bar(1, 99, 101, 100), bar(2, 99, 101), bar(3, 99, 101)];
    // +100 at bar 1, then OI falls to 150 (survival 0.75), then to 120 (0.6).
    const levels = liqLevels(candles, MIN, points([100, 200, 150, 120]), onlyLev5());
    expect(levels).toHaveLength(2);
    for (const l of levels) expect(l.magnitude).toBeCloseTo(100 * 0.5 * 0.6, 9);
    const [long, short] = levels as [LiqLevel, LiqLevel];
    expect([long.side, short.side]).toEqual([0, 1]);
    expect(long.price).toBeCloseTo(100 * (1 - 1 / 5), 9);
    expect(short.price).toBeCloseTo(100 * (1 + 1 / 5), 9);
  });

  it('splits a rise over the enabled tiers by weight and moves the levels by the margin rate', () => {
    const so = ensureSo({});
    Object.assign(so, { lev5: false, lev10: true, lev25: true, lev50: false, lev100: false, lhMmr: 0.5 });
    const levels = liqLevels([bar(0, 99, 101), bar(1, 99, 101, 100)], MIN, points([100, 160]), so);
    // Weights 0.3 and 0.3 of W 0.6: each tier carries half the rise, each side half of that.
    expect(levels.map((l) => l.magnitude)).toEqual([15, 15, 15, 15]);
    expect(levels.map((l) => Number(l.price.toFixed(6)))).toEqual([90.5, 109.5, 96.5, 103.5]);
  });

  it('ends a level at the open of the first later bar that trades through it', () => {
    const candles = [bar(0, 99, 101), bar(1, 99, 101, 100), bar(2, 95, 101), bar(3, 79, 101), bar(4, 70, 125)];
    const [long, short] = liqLevels(candles, MIN, points([100, 200, 200, 200, 200]), onlyLev5()) as [LiqLevel, LiqLevel];
    expect(long.end).toBe(T0 + 3 * MIN);
    expect(short.end).toBe(T0 + 4 * MIN);
    const open = liqLevels(candles.slice(0, 3), MIN, points([100, 200, 200]), onlyLev5());
    expect(open.map((l) => l.end)).toEqual([null, null]);
  });

  it('finds the same ends as a walk over every later bar', () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    let price = 100;
    const candles = Array.from({ length: 300 }, (_, i) => {
      price *= 1 + (rnd() - 0.5) * 0.08;
      return bar(i, price * (1 - rnd() * 0.03), price * (1 + rnd() * 0.03), price);
    });
    const oi = Array.from({ length: 300 }, (_, i) => 1000 + i * 10 + (i % 3 === 0 ? -25 : 0));
    const levels = liqLevels(candles, MIN, points(oi), ensureSo({}));
    expect(levels.length).toBeGreaterThan(1000);
    for (const l of levels) {
      const i = (l.start - T0) / MIN;
      const j = candles.findIndex((c, k) => k > i && (l.side === 0 ? c.low <= l.price : c.high >= l.price));
      expect(l.end).toBe(j < 0 ? null : T0 + j * MIN);
    }
  });

  it('takes no open interest from a point an hour old or more', () => {
    const candles = [bar(0, 1, 2), bar(1, 1, 2), bar(2, 1, 2)];
    const got = oiPerBar([{ ts: T0 + MIN, v: 5 }], candles, MIN);
    expect(got).toEqual([5, 5, 5]);
    const late = oiPerBar([{ ts: T0 - 60 * MIN + MIN, v: 5 }], candles, MIN);
    expect(late).toEqual([undefined, undefined, undefined]);
  });

  it('has a key that follows the leverage flags', () => {
    const so = ensureSo({});
    const a = liqHeatKey('BTCUSDT', 5, 300, so);
    so.lev50 = false;
    expect(liqHeatKey('BTCUSDT', 5, 300, so)).not.toBe(a);
  });
});

describe('the heat-map grid', () => {
  const geo = { width: 40, height: 40, x: (ms: number) => (ms - T0) / 1000, y: (p: number) => 40 - p };

  it('sums levels into 4 px cells from their start to their end and skips unreadable ones', () => {
    const levels: LiqLevel[] = [
      { start: T0, end: T0 + 10_000, price: 30, magnitude: 2, side: 0 },
      { start: T0 + 4000, end: null, price: 30, magnitude: 1, side: 0 },
      { start: T0, end: null, price: 10, magnitude: 5, side: 1 },
      { start: T0, end: null, price: NaN, magnitude: 9, side: 0 },
      { start: T0, end: null, price: 20, magnitude: Infinity, side: 0 },
      { start: T0, end: null, price: 100, magnitude: 9, side: 0 },
    ];
    const g = liqGrid(levels, geo);
    const row = (grid: Float64Array, r: number) => Array.from(grid.slice(r * g.cols, (r + 1) * g.cols));
    // y 10 is row 2: 2 from column 0 to 2, and 1 from column 1 on.
    expect(row(g.long, 2)).toEqual([2, 3, 3, 1, 1, 1, 1, 1, 1, 1]);
    expect(row(g.short, 7)).toEqual(new Array(10).fill(5));
    expect(row(g.long, 5).every((v) => v === 0)).toBe(true);
    expect(gridReference(g)).toBe(5);
  });

  it.each([
    [0.08, 1],
    [0.01, 0],
    [0.5, 4],
    [1, 7],
    [3, 7],
  ])('paints a share of %f in step %i', (k, step) => {
    expect(heatStep(k)).toBe(step);
  });
});

describe('the heat-map computation', () => {
  function run(reply: unknown) {
    const candles = [bar(0, 99, 101), bar(1, 99, 101), bar(2, 99, 101)];
    const host = {
      ws: { symbol: 'BTCUSDT', tfMin: 1, so: ensureSo({}) },
      candles,
      tfMs: MIN,
      now: () => T0 + 3 * MIN,
      plotSize: () => ({ width: 100, height: 100 }),
      timeToX: () => 0,
      priceToY: () => 0,
    };
    const asked: number[] = [];
    const legend: string[] = [];
    const heat = new LiqHeatRun(host, { oiSeries: async (_s, from) => (asked.push(from), reply) }, (t) => legend.push(t));
    return { heat, asked, legend, host };
  }

  it('says there is no open-interest history with two Binance points, and fetches once per key', async () => {
    const two = [
      { ts: T0 + MIN, exchange: 'binance', usd: 1, base: 1 },
      { ts: T0 + 2 * MIN, exchange: 'binance', usd: 2, base: 1 },
      { ts: T0 + 2 * MIN, exchange: 'bybit', usd: 2, base: 1 },
    ];
    const { heat, asked, legend } = run(two);
    expect(await heat.compute()).toEqual([]);
    expect(heat.message).toBe(NO_OI_HISTORY);
    expect(liqHeatNote(heat.message)).toBe('Liquidation heatmap (ESTIMATE): no open-interest history');
    await heat.compute();
    expect(asked).toHaveLength(1);
    expect(legend).toEqual([NO_OI_HISTORY]);
    heat.forget();
    await heat.compute();
    expect(asked).toHaveLength(2);
  });

  it('asks from an hour before the first candle and counts the levels still open', async () => {
    const three = [1, 2, 3].map((i) => ({ ts: T0 + i * MIN, exchange: 'binance', usd: 100 * i, base: 1 }));
    const { heat, asked, legend } = run(three);
    const levels = await heat.compute();
    expect(asked[0]).toBe(T0 - 3_600_000);
    expect(levels.length).toBe(20);
    // The 100× levels of the first rise are reached by the next bar.
    expect(legend).toEqual(['ESTIMATE · 18 live levels']);
    expect(liqHeatNote('')).toBe('Liquidation heatmap — ESTIMATE modelled from OI changes + assumed leverage mix; NOT real resting liquidations');
  });

  it('shows a failed fetch as its message', async () => {
    const { heat, legend } = run(null);
    heat.api = { oiSeries: async () => Promise.reject(new Error('BTCUSDT is not on the watchlist')) };
    await heat.compute();
    expect(legend).toEqual(['BTCUSDT is not on the watchlist']);
  });
});
