// The Overview's formatters against what node's own number methods answered (tests/golden/jsfmt.json),
// the same file the backend's number texts are checked against, so cells and card texts agree.
import { describe, expect, it } from 'vitest';

import goldenJson from '../../../tests/golden/jsfmt.json';
import { fmtMult, fmtPct, fmtPrice, fmtUsd } from './format';

type Golden = { to_fixed: [number, number, string][]; prices: [number, string][] };
const golden = goldenJson as unknown as Golden;

describe('formatters and the shared golden file', () => {
  it('writes percentages and multiples with the digits of toFixed', () => {
    for (const [x, d, fixed] of golden.to_fixed) {
      expect(fmtPct(x, d)).toBe(`${x >= 0 ? '+' : ''}${fixed}%`);
      if (d === 2) expect(fmtMult(x)).toBe(`${fixed}x`);
    }
  });
  it('writes dollar amounts below a thousand with two decimals', () => {
    for (const [x, d, fixed] of golden.to_fixed) if (d === 2 && Math.abs(x) < 1000) expect(fmtUsd(x)).toBe(`$${fixed}`);
  });
  it('writes prices as the English locale and four significant digits do, digit for digit with the backend', () => {
    for (const [x, text] of golden.prices) expect(fmtPrice(x)).toBe(`$${text}`);
  });
});
