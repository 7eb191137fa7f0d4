import { describe, expect, it } from 'vitest';
import { bollinger, ema, macd, rma, rsi, sma, sourceValue, stdev, stochastic, vwap, wma, type OhlcvBar } from './indicators';

const N = NaN;
const bar = (high: number, low: number, close: number, volume = 1, open = close): OhlcvBar => ({ open, high, low, close, volume });

describe('moving averages', () => {
  it('SMA restarts its warm-up after a NaN', () => {
    expect(sma([1, 2, 3, N, 4, 5, 6], 3)).toEqual([N, N, 2, N, N, N, 5]);
  });

  it('EMA skips a NaN without restarting', () => {
    expect(ema([1, 2, 3, N, 4], 3)).toEqual([N, N, 2, N, 3]);
  });

  it('WMA weighs the newest value most; a NaN in the window gives NaN', () => {
    expect(wma([1, 2, 3], 3)).toEqual([N, N, 14 / 6]);
    expect(wma([1, N, 3, 4, 5], 2)).toEqual([N, N, N, 11 / 3, 14 / 3]);
  });

  it('RMA seeds with the mean and steps by (prev × (n − 1) + x) / n', () => {
    expect(rma([2, 4, N, 6], 2)).toEqual([N, 3, N, 4.5]);
  });

  it('every result has the input length, also for a window longer than the series', () => {
    for (const f of [sma, ema, wma, rma, stdev]) expect(f([1, 2], 5)).toEqual([N, N]);
  });
});

describe('deviation and bands', () => {
  it('is the population deviation of the window', () => {
    expect(stdev([2, 4, 4, 4, 5, 5, 7, 9], 8).at(-1)).toBe(2);
  });

  it('Bollinger puts the bands multiplier × deviation around the named average', () => {
    const b = bollinger([1, 3, 1, 3], 2, 2, 'sma');
    expect(b.mid).toEqual([N, 2, 2, 2]);
    expect(b.up).toEqual([N, 4, 4, 4]);
    expect(b.lo).toEqual([N, 0, 0, 0]);
  });
});

describe('oscillators', () => {
  it('RSI of a strictly rising series is 100 from position n on', () => {
    const got = rsi([1, 2, 3, 4, 5, 6, 7], 3);
    expect(got).toEqual([N, N, N, 100, 100, 100, 100]);
  });

  it('RSI of equal average gains and losses is 50', () => {
    // Wilder averages: gain 0.375, loss 0.625 at the end.
    expect(rsi([1, 2, 1, 2, 1], 2).at(-1)).toBeCloseTo(37.5, 10);
    expect(rsi([1, 2, 1], 2).at(-1)).toBe(50);
  });

  it('MACD: line, signal over the defined line values, histogram', () => {
    const xs = [1, 2, 3, 4, 5, 6];
    const m = macd(xs, 2, 3, 2);
    const line = ema(xs, 2).map((v, i) => v - (ema(xs, 3)[i] as number));
    expect(m.line).toEqual(line);
    expect(m.signal.slice(0, 3)).toEqual([N, N, N]);
    expect(m.signal[3]).toBeCloseTo(((line[2] as number) + (line[3] as number)) / 2, 12);
    expect(m.hist[3]).toBeCloseTo((line[3] as number) - (m.signal[3] as number), 12);
  });

  it('a stochastic window with a flat range gives 50', () => {
    const flat = [bar(5, 5, 5), bar(5, 5, 5), bar(5, 5, 5)];
    expect(stochastic(flat, 2, 1, 1).k).toEqual([N, 50, 50]);
  });

  it('stochastic %K is where the close sits in the window range', () => {
    const s = stochastic([bar(10, 0, 5), bar(20, 10, 20), bar(20, 10, 15)], 2, 1, 2);
    expect(s.k).toEqual([N, 100, 50]);
    expect(s.d).toEqual([N, N, 75]);
  });
});

describe('VWAP', () => {
  it('stays NaN up to the first bar with volume, then weighs typical prices', () => {
    const bars = [bar(3, 3, 3, 0), bar(3, 3, 3, 0), bar(6, 6, 6, 1), bar(3, 3, 3, 2)];
    const got = vwap(bars, 0, () => false);
    expect(got.vwap).toEqual([N, N, 6, 4]);
    expect(got.sd[3]).toBeCloseTo(Math.sqrt((36 + 2 * 9) / 3 - 16), 12);
  });

  it('restarts at the start index and where the reset test says so', () => {
    const bars = [bar(1, 1, 1), bar(2, 2, 2), bar(4, 4, 4), bar(8, 8, 8)];
    const got = vwap(bars, 1, (i) => i === 3);
    expect(got.vwap).toEqual([N, 2, 3, 8]);
  });
});

describe('sources', () => {
  it.each([
    ['open', 1],
    ['high', 4],
    ['low', 0],
    ['hl2', 2],
    ['hlc3', 7 / 3],
    ['ohlc4', 2],
    ['close', 3],
    ['nonsense', 3],
  ])('%s', (source, want) => {
    expect(sourceValue({ open: 1, high: 4, low: 0, close: 3, volume: 1 }, source)).toBeCloseTo(want, 12);
  });
});
