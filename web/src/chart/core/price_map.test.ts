import { describe, expect, it } from 'vitest';
import { priceMapper, stepPx } from './price_map';

// A 600 px plot from 50 (bottom) to 100 (top), as the charting library maps it: straight on a
// normal scale, along log10(price + 1e-4) on a logarithmic one.
const linear = (p: number) => 600 - ((p - 50) / 50) * 600;
const toLog = (p: number) => Math.log10(p + 1e-4);
const logScale = (p: number) => 600 - ((toLog(p) - toLog(50)) / (toLog(100) - toLog(50))) * 600;

describe('the price scale of the canvas layers', () => {
  it.each([
    ['normal scale', linear, false, 50],
    ['normal scale', linear, false, 100],
    ['logarithmic scale', logScale, true, 50],
    ['logarithmic scale', logScale, true, 60],
    ['logarithmic scale', logScale, true, 100],
  ] as const)('%s: a row at %s lands where the library draws it, probed at the last price 97', (_name, scale, log, price) => {
    const y = priceMapper(scale, 97, 0.1, log);
    expect(y).not.toBeNull();
    expect(Math.abs((y as (p: number) => number)(price) - scale(price))).toBeLessThan(0.05);
  });

  it('a row height on a logarithmic scale is measured at the price, not from 0', () => {
    const y = priceMapper(logScale, 97, 0.1, true) as (p: number) => number;
    expect(stepPx(y, 97, 1)).toBeCloseTo(logScale(97) - logScale(98), 2);
    expect(stepPx(y, 97, 1)).toBeGreaterThan(0);
  });

  it.each([
    ['no coordinate yet', () => null, false, 97],
    ['a flat scale', () => 10, false, 97],
    ['a logarithmic scale at a price of 0', logScale, true, 0],
  ] as const)('%s gives no mapping', (_name, probe, log, anchor) => {
    expect(priceMapper(probe, anchor, 0.1, log)).toBeNull();
  });

  it('a price of 0 or below has no place on a logarithmic scale', () => {
    const y = priceMapper(logScale, 97, 0.1, true) as (p: number) => number;
    expect(y(0)).toBeNaN();
    expect(y(-1)).toBeNaN();
  });
});
