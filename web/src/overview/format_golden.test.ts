// The Overview's formatters against what node's own number methods answered (tests/golden/jsfmt.json),
// the same file the backend's number texts are checked against, so cells and card texts agree.
import { describe, expect, it } from 'vitest';

import { fmtMult, fmtPct, fmtPrice, fmtUsd } from './format';

type Golden = { to_fixed: [number, number, string][]; prices: [number, string][] };
// Read through node (the tests run there); the page's own type set has no node modules.
const fsModule = 'node:fs';
const { readFileSync } = (await import(/* @vite-ignore */ fsModule)) as { readFileSync: (path: URL, encoding: string) => string };
const golden: Golden = JSON.parse(readFileSync(new URL('../../../tests/golden/jsfmt.json', import.meta.url), 'utf8'));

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
  it('writes prices as the English locale and four significant digits do', () => {
    for (const [x, text] of golden.prices) {
      // Below 1 the page drops the trailing zeros of toPrecision (the backend keeps them).
      expect(fmtPrice(x)).toBe(x >= 1 ? `$${text}` : `$${Number(text)}`);
    }
  });
});
