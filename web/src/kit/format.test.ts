import { describe, expect, it } from 'vitest';

import { fmtCompact, fmtNum, tfLabel } from './format';

describe('number and timeframe texts', () => {
  it.each([
    [5, '5m'],
    [60, '1h'],
    [120, '2h'],
    [90, '90m'],
    [0.25, '15s'],
    [0.5, '30s'],
    [1440, '1d'],
    [4320, '3d'],
    [10080, '1W'],
    [20160, '2W'],
    [1, '1m'],
  ])('tfLabel(%s) is %s', (m, label) => expect(tfLabel(m)).toBe(label));

  it.each([
    [12345, 2, '12.3K'],
    [0.5, 2, '0.5000'],
    [-2500000, 2, '-2.50M'],
    [3.2e9, 2, '3.20B'],
    [3.2e9, 1, '3.2B'],
    [9999, 2, '9999'],
    [100, 2, '100'],
    [99.5, 2, '99.50'],
    [1, 2, '1.00'],
    [0.001234, 5, '0.001234'],
    [0, 2, '0.0000'],
    [-0.5, 1, '-0.500'],
  ])('fmtNum(%s, %s) is %s', (x, d, text) => expect(fmtNum(x, d)).toBe(text));

  it('fmtNum takes two decimals by default', () => expect(fmtNum(1.234)).toBe('1.23'));

  it.each([
    [2500000, '2.5M'],
    [-1500, '-1.5K'],
    [999, '999'],
    [100, '100'],
    [12.34, '12.3'],
    [1.234, '1.23'],
    [0, '0'],
    [0.01234, '0.012'],
    [-0.5, '-0.500'],
  ])('fmtCompact(%s) is %s', (x, text) => expect(fmtCompact(x)).toBe(text));
});
