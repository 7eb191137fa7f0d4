import { describe, expect, it } from 'vitest';
import { applyPx, barStart, olderThan, toBars, type Bar } from './bars';
import { footprintDetail, footprintSpacing, lodStride, logicalOf, openingRange, timeAtLogical } from './geometry';
import { groupTicksOf, nextAutoGroup } from './grouping';

const MIN = 60_000;
const DAY = 86_400_000;

describe('bar alignment', () => {
  it.each([
    // Wednesday 7 January 1970 in a weekly bar → Monday 5 January 00:00 UTC.
    ['weekly', 6 * DAY + 5 * 3_600_000, 10_080 * MIN, 4 * DAY],
    ['two weeks', 20 * DAY, 20_160 * MIN, 18 * DAY],
    // 3 January 12:00 in a three-day bar → 2 January 00:00.
    ['three days', 2 * DAY + 12 * 3_600_000, 4_320 * MIN, DAY],
    ['three days, the anchor day', DAY, 4_320 * MIN, DAY],
    ['before the epoch', -1, 60 * MIN, -3_600_000],
    ['the hour', 1_700_000_123_456, 60 * MIN, 1_699_999_200_000],
    ['fifteen seconds', 1_700_000_007_000, 15_000, 1_699_999_995_000],
    ['one day', 1_700_000_000_000, DAY, 1_699_920_000_000],
  ])('%s', (_name, t, step, want) => {
    expect(barStart(t, step)).toBe(want);
  });
});

const bar = (time: number, close = 100): Bar => ({ time, open: close, high: close, low: close, close, volume: 1, tb: 0, sv: 0, stb: 0 });

describe('bars from candle records', () => {
  it('reads missing taker and spot volumes as 0 and drops records without prices or out of order', () => {
    const got = toBars([
      { t: 60_000, o: 1, h: 2, l: 0.5, c: 1.5, v: 10 },
      { t: 60_000, o: 1, h: 2, l: 0.5, c: 1.5, v: 10 },
      { t: 120_000, o: null, h: 2, l: 1, c: 1 },
      { t: 180_000, o: 1, h: 3, l: 1, c: 2, v: 4, tb: 3, sv: 1, stb: 0.5 },
    ]);
    expect(got).toEqual([
      { time: 60, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10, tb: 0, sv: 0, stb: 0 },
      { time: 180, open: 1, high: 3, low: 1, close: 2, volume: 4, tb: 3, sv: 1, stb: 0.5 },
    ]);
    expect(toBars('nope')).toEqual([]);
  });

  it('an older page that repeats loaded bars adds only the strictly older ones', () => {
    expect(olderThan([bar(300), bar(360)], [bar(180), bar(240), bar(300), bar(360)]).map((b) => b.time)).toEqual([180, 240]);
  });
});

describe('live bars', () => {
  it('a price after the bar boundary opens exactly one bar at the previous close', () => {
    const bars = [bar(0, 100)];
    expect(applyPx(bars, { last: 103, hi: 104, lo: 102, vol: 2, bvol: 1.5 }, 61_000, MIN)).toBe('rolled');
    expect(bars).toHaveLength(2);
    // The open is the previous close; the low reaches down to it.
    expect(bars[1]).toEqual({ time: 60, open: 100, high: 104, low: 100, close: 103, volume: 2, tb: 1.5, sv: 0, stb: 0 });
    expect(applyPx(bars, { last: 99, hi: 103.5, lo: 99, vol: 1 }, 62_000, MIN)).toBe('updated');
    expect(bars).toHaveLength(2);
    expect(bars[1]).toMatchObject({ high: 104, low: 99, close: 99, volume: 3, tb: 1.5 });
  });

  it('no price, no bars or a price that is not a number change nothing', () => {
    const bars = [bar(0)];
    expect(applyPx(bars, null, 61_000, MIN)).toBeNull();
    expect(applyPx(bars, { last: null }, 61_000, MIN)).toBeNull();
    expect(applyPx([], { last: 1 }, 61_000, MIN)).toBeNull();
    expect(bars).toHaveLength(1);
  });
});

describe('time and bar index', () => {
  const times = [0, 60, 120, 300];
  it.each([
    [0, 0],
    [30_000, 0.5],
    [210_000, 2.5],
    [-120_000, -2],
    [420_000, 5],
  ])('%d ms is bar %d', (ms, index) => {
    expect(logicalOf(times, ms, MIN)).toBeCloseTo(index, 9);
    expect(timeAtLogical(times, index, MIN)).toBeCloseTo(ms, 6);
  });
});

describe('the opening range', () => {
  const times = Array.from({ length: 5000 }, (_, i) => i * 60);
  it.each([
    ['no saved view', undefined, { from: 4860, to: 5008 }],
    ['a saved view of 100 bars', { from: 4000 * MIN, to: 4100 * MIN }, { from: 4000, to: 4100 }],
    ['3,000 bars or more', { from: 1000 * MIN, to: 4000 * MIN }, { from: 4860, to: 5008 }],
    ['not two numbers', { from: '1', to: 2 }, { from: 4860, to: 5008 }],
    ['not finite', { from: NaN, to: 4100 * MIN }, { from: 4860, to: 5008 }],
    ['ending before bar 0', { from: -200 * MIN, to: -100 * MIN }, { from: 4860, to: 5008 }],
    ['starting after the last bar + 50', { from: 5100 * MIN, to: 5200 * MIN }, { from: 4860, to: 5008 }],
    ['reversed', { from: 4100 * MIN, to: 4000 * MIN }, { from: 4860, to: 5008 }],
  ])('%s', (_name, view, want) => {
    const got = openingRange(times, MIN, view);
    expect(got.from).toBeCloseTo(want.from, 9);
    expect(got.to).toBeCloseTo(want.to, 9);
  });

  it('a short history starts two bars before the first', () => {
    expect(openingRange([0, 60, 120], MIN, null)).toEqual({ from: -2, to: 11 });
  });
});

describe('automatic row size', () => {
  it.each([
    ['0.8 px per tick at 10 ticks (8 px rows) → 20', 0.8, 10, 20],
    ['rows of exactly 9 px are kept', 0.9, 10, 10],
    ['rows of exactly 40 px are kept', 4, 10, 10],
    ['41 px rows shrink', 4.1, 10, 5],
    ['huge pixels per tick → 1', 50, 2, 1],
    ['no size of the 1-2-5 series is large enough → 1', 0, 1, 1],
  ])('%s', (_name, px, g, want) => {
    expect(nextAutoGroup(px, g)).toBe(want);
  });

  it.each([
    [2.6, 7, 3],
    [0, 7, 7],
    [-1, 7, 7],
    [0.2, 7, 1],
    ['2', 7, 7],
  ])('groupMult %s with automatic %d → %d', (mult, auto, want) => {
    expect(groupTicksOf(mult, auto)).toBe(want);
  });
});

describe('footprint detail', () => {
  it.each([
    ['11.9 px never', 'footprint', true, 11.9, [100], false],
    ['12 px with a 40 px median', 'footprint', true, 12, [10, 40, 90], true],
    ['12 px with a 39 px median', 'footprint', true, 12, [10, 39, 90], false],
    ['no sample counts as wide', 'footprint', true, 20, [], true],
    ['candles mode never', 'candles', true, 40, [100], false],
    ['no candles never', 'footprint', false, 40, [100], false],
  ])('%s', (_name, mode, has, spacing, heights, want) => {
    expect(footprintDetail(mode as string, has as boolean, spacing as number, heights as number[])).toBe(want);
  });

  it('samples at most about 40 bars', () => {
    expect(lodStride(10)).toBe(1);
    expect(lodStride(1440)).toBe(36);
    expect(Math.ceil(20_000 / lodStride(20_000))).toBeLessThanOrEqual(41);
  });

  it('the fit spacing stays within 34..110 px', () => {
    expect(footprintSpacing(0, 100)).toBe(34);
    expect(footprintSpacing(1300, 0)).toBe(50);
    expect(footprintSpacing(5000, 0)).toBe(110);
  });
});
