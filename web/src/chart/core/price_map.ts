// The main chart's price scale as a plain function for the canvas layers, which place thousands of
// rows per pass: two probes of the library's conversion at the last price, extended as a straight
// line on a normal scale and along the logarithm on a logarithmic one (a straight line there puts
// every row away from the last price on the wrong height). Pure.

export type PriceToY = (price: number) => number;

// The y of a price, or null while the scale cannot be probed (no size yet, or a flat scale).
export function priceMapper(probe: (price: number) => number | null, anchor: number, tick: number, log: boolean): PriceToY | null {
  if (!Number.isFinite(anchor)) return null;
  if (log) {
    if (!(anchor > 0)) return null;
    const p2 = anchor * 1.01;
    const a = probe(anchor);
    const b = probe(p2);
    if (a === null || b === null || !Number.isFinite(a) || !Number.isFinite(b) || a === b) return null;
    const la = Math.log(anchor);
    const slope = (b - a) / (Math.log(p2) - la);
    return (price: number) => (price > 0 ? a + (Math.log(price) - la) * slope : NaN);
  }
  const d = Math.max(Math.abs(anchor) * 0.01, tick * 100, 1e-9);
  const a = probe(anchor);
  const b = probe(anchor + d);
  if (a === null || b === null || !Number.isFinite(a) || !Number.isFinite(b) || a === b) return null;
  const slope = (b - a) / d;
  return (price: number) => a + (price - anchor) * slope;
}

// The pixel height of a price step at a price (the row heights of footprint, profiles and TPO).
export function stepPx(y: PriceToY, at: number, step: number): number {
  const h = Math.abs(y(at + step) - y(at));
  return Number.isFinite(h) ? h : 0;
}
