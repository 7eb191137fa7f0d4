import { describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import { bubbleRadius, fmtBidAsk, fmtCell, fmtNotional, fpLayout, imbalances, readCells } from './footprint';
import { TPO_LETTERS, profileRowTicks, sessionsOf, tpoProfile, volumeProfile } from './profile';

const MIN = 60_000;
const bar = (i: number, low: number, high: number, volume = 10, tb = 0): Bar => ({
  time: (i * MIN) / 1000,
  open: low,
  high,
  low,
  close: high,
  volume,
  tb,
  sv: 0,
  stb: 0,
});

describe('volume profile', () => {
  it('a candle with high = low puts all its volume in one row; no taker-buy volume splits half and half', () => {
    const p = volumeProfile([bar(0, 100.5, 100.5, 8)], 1, 70);
    expect(p?.rows).toEqual([{ g: 100, bid: 4, ask: 4 }]);
    // One row: VAH = VAL = POC.
    expect([p?.poc, p?.vah, p?.val]).toEqual([100, 100, 100]);
  });

  it('spreads a candle over its rows by overlap and splits by the taker-buy share', () => {
    const p = volumeProfile([bar(0, 100, 102, 10, 7.5)], 1, 70);
    expect(p?.rows.map((r) => r.g)).toEqual([100, 101, 102]);
    expect(p?.rows[0]?.bid).toBeCloseTo(1.25, 9);
    expect(p?.rows[0]?.ask).toBeCloseTo(3.75, 9);
    expect(p?.rows[2]?.bid).toBe(0);
    expect(p?.total).toBeCloseTo(10, 9);
  });

  it('grows the value area by two rows toward the heavier side', () => {
    const bars = [bar(0, 100.2, 100.2, 50), bar(1, 101.2, 101.2, 30), bar(2, 102.2, 102.2, 20), bar(3, 99.2, 99.2, 10), bar(4, 98.2, 98.2, 5)];
    const p = volumeProfile(bars, 1, 70);
    expect(p?.poc).toBe(100);
    expect([p?.val, p?.vah]).toEqual([100, 102]);
  });

  it('a row size of 0 or not a number is refused', () => {
    expect(volumeProfile([bar(0, 1, 2)], 0, 70)).toBeNull();
    expect(volumeProfile([bar(0, 1, 2)], NaN, 70)).toBeNull();
    expect(tpoProfile([bar(0, 1, 2)], 0, MIN)).toBeNull();
  });
});

describe('TPO', () => {
  it('60 one-minute bars at 30-minute periods give "A" and "B"', () => {
    const bars = Array.from({ length: 60 }, (_, i) => bar(i, 100, 101));
    const p = tpoProfile(bars, 1, MIN);
    expect(p?.rows.map((r) => r.periods.map((n) => TPO_LETTERS[n]).join(''))).toEqual(['AB', 'AB']);
  });

  it('only the first 52 periods get letters', () => {
    const bars = Array.from({ length: 60 }, (_, i) => bar(i * 30, 100, 100.5));
    const p = tpoProfile(bars, 1, MIN);
    expect(p?.rows[0]?.periods.length).toBe(52);
    expect(TPO_LETTERS[51]).toBe('z');
  });

  it('the point of control is the row with the most periods', () => {
    const bars = [bar(0, 100, 102), bar(30, 101, 101.5), bar(60, 101, 103)];
    const p = tpoProfile(bars, 1, MIN);
    expect(p?.poc).toBe(101);
    expect(p?.vaLo).toBeLessThanOrEqual(101);
    expect(p?.vaHi).toBeGreaterThanOrEqual(101);
  });
});

describe('sessions and row sizes', () => {
  it('cuts sessions at the session offset', () => {
    const bars = Array.from({ length: 4 }, (_, i) => ({ ...bar(0, 1, 2), time: (i * 43_200_000) / 1000 }));
    expect(sessionsOf(bars, 0, 43_200_000).map((s) => s.bars.length)).toEqual([2, 2]);
    expect(sessionsOf(bars, 43_200_000, 43_200_000).map((s) => s.bars.length)).toEqual([1, 2, 1]);
  });

  it.each([
    [0.5, 1, 11, 22],
    [0.5, 1, 5, 10],
    [100, 4, 5, 4],
    [0, 1, 5, 500],
  ])('%d px per tick, at least %d ticks, %d px rows → %d ticks', (px, mult, target, want) => {
    expect(profileRowTicks(px, mult, target)).toBe(want);
  });
});

describe('footprint cells', () => {
  it('ask 30 over a bid of 10 one row below at ratio 3 is a buy imbalance', () => {
    const cells = readCells([
      [4, 10, 5],
      [5, 2, 30],
    ]);
    expect(cells).not.toBeNull();
    const imb = imbalances(cells ?? [], 3, 0);
    expect(imb.get(5)).toEqual({ buy: true, sell: false });
    expect(imb.has(4)).toBe(false);
    expect(imbalances(cells ?? [], 0, 0).size).toBe(0);
    expect(imbalances(cells ?? [], 3, 31).size).toBe(0);
  });

  it('a bid against the ask one row above is a sell imbalance', () => {
    const imb = imbalances(readCells([[1, 9, 1], [2, 0, 3]]) ?? [], 3, 0);
    expect(imb.get(1)).toEqual({ buy: false, sell: true });
  });

  it.each([
    [null],
    ['cells'],
    [[]],
    [[[1, 2]]],
    [[[1, 2, null]]],
    [[[1, 2, Infinity]]],
    [[{ row: 1 }]],
  ])('cells %j are no cells (a plain candle)', (cells) => {
    expect(readCells(cells)).toBeNull();
  });

  it.each([
    [1_250_000, '1.3M', '1.3M'],
    [2_000_000, '2M', '2.0M'],
    [12_345, '12K', '12.3K'],
    [950.4, '950', '950'],
    [12.34, '12', '12.3'],
    [1.234, '1', '1.23'],
    [0, '0', '0'],
    [0.1234, '0', '0.123'],
    [-2500, '-3K', '-2.5K'],
  ])('%d → %s (bid/ask) and %s (cells)', (v, bidAsk, cell) => {
    expect(fmtBidAsk(v)).toBe(bidAsk);
    expect(fmtCell(v)).toBe(cell);
  });

  it.each([
    [40, 14, 12, 'bidask', { bidAsk: false, numbersFit: true, narrow: true }],
    [100, 14, 12, 'bidask', { bidAsk: true, numbersFit: true, narrow: false, summary: true }],
    [100, 11, 12, 'bidask', { bidAsk: false, numbersFit: false }],
    [100, 14, 12, 'delta', { bidAsk: false }],
    [12, 20, 12, 'bidask', { font: 6, summary: false, numbersFit: true }],
    [6, 20, 12, 'bidask', { font: 6, numbersFit: false }],
  ])('spacing %d, rows %d px, font %d, %s', (spacing, rowPx, font, numbers, want) => {
    expect(fpLayout(spacing, rowPx, font, numbers)).toMatchObject(want);
  });
});

describe('bubbles', () => {
  it('a bubble of exactly the threshold has radius 24 and none is above 80', () => {
    expect(bubbleRadius(250_000, 250_000)).toBe(24);
    expect(bubbleRadius(1e12, 250_000)).toBe(80);
    expect(bubbleRadius(0, 0)).toBe(15);
  });

  it.each([
    [2_340_000_000, '2.3B'],
    [3_450_000, '3.5M'],
    [34_500_000, '35M'],
    [12_345, '12.3K'],
    [250_000, '250K'],
    [999, '999'],
  ])('%d → %s', (v, want) => {
    expect(fmtNotional(v)).toBe(want);
  });
});
