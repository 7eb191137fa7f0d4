import { describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import {
  accumulate,
  candleDelta,
  cvdLineLabel,
  divergence,
  fundingPerBar,
  lineDelta,
  netShare,
  oiBars,
  positioningPerBar,
  rollingBars,
  tickDelta,
  type CvdModeOptions,
} from './pane_data';

const MIN = 60_000;
const HOUR = 3_600_000;
const T0 = 1_700_000_000_000 - (1_700_000_000_000 % HOUR);

const bar = (openMs: number, o: Partial<Bar> = {}): Bar => ({
  time: openMs / 1000,
  open: 100,
  high: 100,
  low: 100,
  close: 100,
  volume: 10,
  tb: 0,
  sv: 0,
  stb: 0,
  ...o,
});
const bars5m = (n: number, o: Partial<Bar> = {}) => Array.from({ length: n }, (_, i) => bar(T0 + i * 5 * MIN, o));

describe('candle delta', () => {
  it('perp from taker buys, spot from spot taker buys, USD times the close', () => {
    const b = bar(T0, { volume: 10, tb: 7, sv: 4, stb: 1, close: 2 });
    expect(candleDelta(b, 1, false)).toBe(4);
    expect(candleDelta(b, 2, false)).toBe(-2);
    expect(candleDelta(b, 3, true)).toBe(4);
    expect(candleDelta(bar(T0), 65535, false)).toBeUndefined();
  });

  it('a mask of 21845 without ticks uses only the Binance perpetual candle delta', () => {
    const bs = [bar(T0, { volume: 10, tb: 6, sv: 5, stb: 5 })];
    expect(lineDelta(bs, 5 * MIN, 21845, false, tickDelta({ t: [], delta: {} }, 21845), 0, 0)).toEqual([2]);
    // An empty buffer answers zero rows: they are no tick data.
    const zeros = tickDelta({ t: [T0], delta: { all: [0] }, buffer_start: 0 }, 21845);
    expect(lineDelta(bs, 5 * MIN, 21845, false, zeros, 0, 0)).toEqual([2]);
  });
});

describe('tick delta', () => {
  const reply = { t: [T0, T0 + 5 * MIN], delta: { 'binance:perp': [1, 2], 'binance:spot': [10, 20], 'okx:perp': [100, null] }, buffer_start: T0 };

  it('sums the series of the mask’s sources per reply time', () => {
    expect([...tickDelta(reply, 21845)]).toEqual([
      [T0, 101],
      [T0 + 5 * MIN, 2],
    ]);
    expect(tickDelta(reply, 2).get(T0)).toBe(10);
  });

  it('bars ending at or before the tick start keep the candle delta', () => {
    const bs = [bar(T0 - 5 * MIN, { tb: 6 }), bar(T0, { tb: 6 }), bar(T0 + 5 * MIN, { tb: 6 })];
    const got = lineDelta(bs, 5 * MIN, 1, false, tickDelta(reply, 1), T0 + 5 * MIN, T0);
    expect(got).toEqual([2, 2, 2]);
    expect(lineDelta(bs, 5 * MIN, 1, false, tickDelta(reply, 1), T0, T0)).toEqual([2, 1, 2]);
  });
});

describe('accumulation', () => {
  const o = (mode: string, extra: Partial<CvdModeOptions> = {}): CvdModeOptions => ({
    mode,
    windowH: 24,
    anchorMs: 0,
    tfMs: 5 * MIN,
    sessionOffsetMs: 0,
    ...extra,
  });

  it('rolling 24 h is 288 five-minute bars and one daily bar', () => {
    expect(rollingBars(24, 5 * MIN)).toBe(288);
    expect(rollingBars(24, 1440 * MIN)).toBe(1);
    expect(rollingBars(0.01, 1440 * MIN)).toBe(1);
  });

  it('continuous adds every delta; a bar without delta shows no point', () => {
    expect(accumulate(bars5m(4), [1, undefined, 2, 3], o('continuous'))).toEqual([1, undefined, 3, 6]);
  });

  it('rolling sums the window and shows nothing where the bar has no delta', () => {
    const got = accumulate(bars5m(5), [1, 2, undefined, 4, 5], o('rolling', { windowH: 10 / 60 }));
    expect(got).toEqual([1, 3, undefined, 4, 9]);
  });

  it('session restarts at the day boundary after the offset', () => {
    const bs = [bar(Date.UTC(2024, 0, 1, 23, 0)), bar(Date.UTC(2024, 0, 2, 0, 0)), bar(Date.UTC(2024, 0, 2, 1, 0))];
    expect(accumulate(bs, [1, 2, 3], o('session', { tfMs: HOUR }))).toEqual([1, 2, 5]);
    expect(accumulate(bs, [1, 2, 3], o('session', { tfMs: HOUR, sessionOffsetMs: 2 * HOUR }))).toEqual([1, 3, 6]);
  });

  it('manual shows nothing before the anchor and sums from there', () => {
    expect(accumulate(bars5m(3), [1, 2, 3], o('manual', { anchorMs: T0 + 5 * MIN }))).toEqual([undefined, 2, 5]);
  });
});

describe('open interest', () => {
  const oi = (ts: number, usd: number, exchange = 'binance', base = usd / 10) => ({ ts, exchange, usd, base, symbol: 'X' });

  it.each([
    ['a gap of 3 h is bridged', 3 * HOUR, true],
    ['a gap of 3 h and 1 ms is not', 3 * HOUR + 1, false],
  ])('%s', (_name, gap, bridged) => {
    const bs = [bar(T0 - 5 * MIN), bar(T0 + HOUR), bar(T0 + gap)];
    const got = oiBars([oi(T0, 100), oi(T0 + gap, 200)], bs, 5 * MIN, { values: 'usd', agg: 'binance', bridge: true });
    if (bridged) expect(got[1]?.close).toBeCloseTo(100 + (100 * (HOUR + 5 * MIN)) / gap, 9);
    else expect(got[1]).toBeUndefined();
  });

  it('a bar holding points is a candle from the previous close; values that are not finite are skipped', () => {
    const bs = [bar(T0 - 5 * MIN), bar(T0)];
    const got = oiBars([oi(T0, 100), oi(T0 + MIN, 120), oi(T0 + 2 * MIN, Number.NaN), oi(T0 + 3 * MIN, 90)], bs, 5 * MIN, {
      values: 'usd',
      agg: 'binance',
      bridge: true,
    });
    expect(got).toEqual([
      { open: 100, high: 100, low: 100, close: 100 },
      { open: 100, high: 120, low: 90, close: 90 },
    ]);
  });

  it('coin values read `base`; the previous close repeats within 15 minutes of the last point', () => {
    const bs = [bar(T0 - 5 * MIN), bar(T0), bar(T0 + 10 * MIN)];
    const got = oiBars([oi(T0, 100)], bs, 5 * MIN, { values: 'coin', agg: 'binance', bridge: false });
    expect(got.map((c) => c?.close)).toEqual([10, 10, undefined]);
  });

  it('all venues: summed from the latest first point, no value while a venue is six hours old', () => {
    const bs = [bar(T0 - 5 * MIN), bar(T0), bar(T0 + 6 * HOUR - 5 * MIN), bar(T0 + 6 * HOUR)];
    const got = oiBars([oi(T0, 1, 'bybit'), oi(T0 + 5 * MIN, 10), oi(T0 + 7 * HOUR, 2, 'bybit')], bs, 5 * MIN, {
      values: 'usd',
      agg: 'all',
      bridge: true,
    });
    expect(got.map((c) => c?.close)).toEqual([undefined, 11, 11, undefined]);
  });
});

describe('funding and positioning', () => {
  it.each([
    [3_599_999, true],
    [3_600_000, false],
  ])('a funding point %i ms older than the bar end shows: %s', (age, shown) => {
    const b = bar(T0);
    const end = T0 + 5 * MIN;
    expect(fundingPerBar([[end - age, 0.01]], [b], 5 * MIN)).toEqual([shown ? 0.01 : undefined]);
  });

  it.each([
    [0, undefined],
    [1, 0],
    [3, 50],
    [Number.NaN, undefined],
    [null, undefined],
  ])('ratio %s gives %s %%', (ratio, want) => {
    expect(netShare(ratio)).toBe(want);
  });

  it('positioning takes the latest row under two periods and a minute old', () => {
    const b = bar(T0);
    const end = T0 + 5 * MIN;
    const rows = [[end - 11 * MIN + 1, 3, 1, 0]];
    expect(positioningPerBar(rows, 5 * MIN, [b], 5 * MIN, 1)).toEqual([50]);
    expect(positioningPerBar(rows, 5 * MIN, [b], 5 * MIN, 2)).toEqual([0]);
    expect(positioningPerBar(rows, 5 * MIN, [b], 5 * MIN, 3)).toEqual([undefined]);
    expect(positioningPerBar(rows, 5 * MIN, [b], 5 * MIN, 1, true)).toEqual([3]);
    expect(positioningPerBar([[end - 11 * MIN, 3, 1, 1]], 5 * MIN, [b], 5 * MIN, 1)).toEqual([undefined]);
  });
});

describe('labels and divergence', () => {
  it('names a line by its venue count', () => {
    expect(cvdLineLabel({ mask: 1 })).toBe('CVD (1 venue)');
    expect(cvdLineLabel({ mask: 21845 })).toBe('CVD (8 venues)');
  });

  it('marks strong bars closing against their delta', () => {
    const bs = [
      bar(T0, { open: 1, close: 2 }),
      bar(T0 + 1, { open: 2, close: 1 }),
      bar(T0 + 2, { open: 1, close: 2 }),
      bar(T0 + 3, { open: 1, close: 2 }),
      bar(T0 + 4, { open: 2, close: 1 }),
    ];
    expect(divergence(bs, [-1, 1, 1, -10, 10])).toEqual([
      { index: 3, above: true },
      { index: 4, above: false },
    ]);
  });
});
