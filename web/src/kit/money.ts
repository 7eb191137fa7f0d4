// Number formats of the market cards, shared by the Overview and the tool pages: "$1.23B", "+0.0100%",
// "1.25x", "$27,123.4568". A missing value (null, undefined, NaN) reads "N/A".
export const missing = (x: number | null | undefined): x is null | undefined => x === null || x === undefined || Number.isNaN(x);

// "$1.23B", "$4.50M", "$1000.0K", "$12.34": the unit is chosen before rounding.
export function fmtUsd(x: number | null | undefined): string {
  if (missing(x)) return 'N/A';
  const a = Math.abs(x);
  if (a >= 1e9) return `$${(x / 1e9).toFixed(2)}B`;
  if (a >= 1e6) return `$${(x / 1e6).toFixed(2)}M`;
  if (a >= 1e3) return `$${(x / 1e3).toFixed(1)}K`;
  return `$${x.toFixed(2)}`;
}

export function fmtPct(x: number | null | undefined, d = 2): string {
  if (missing(x)) return 'N/A';
  return `${x >= 0 ? '+' : ''}${x.toFixed(d)}%`;
}

export function fmtMult(x: number | null | undefined): string {
  if (missing(x)) return 'N/A';
  return `${x.toFixed(2)}x`;
}

// At 1 and above the locale's grouping with at most 4 fraction digits; below 1 four significant digits
// (as toPrecision(4)) written out with their zeros, never in exponent form: "$0.5000", "$1.000" for
// 0.99996, "$0.0000002500", "$0.000" for 0, the digits the backend's card texts write.
export function fmtPrice(x: number | null | undefined): string {
  if (missing(x)) return 'N/A';
  if (x >= 1) return `$${x.toLocaleString(undefined, { maximumFractionDigits: 4 })}`;
  if (x === 0) return '$0.000';
  const u = Math.abs(x);
  const v = 3 - Math.floor(Math.log10(u));
  // toFixed takes at most 100 decimals; four significant digits need more only below 1e-96.
  const d = Math.min(Math.max(v, 0), 100);
  let t = u.toFixed(d);
  // Rounded up into the next power of ten (0.099996 gives 0.10000): one decimal fewer.
  if (v >= 1 && t.replace('.', '').replace(/^0+/, '').length > 4) t = u.toFixed(Math.max(d - 1, 0));
  return `$${x < 0 ? '-' : ''}${t}`;
}

export function upDownClass(x: number | null | undefined): string {
  if (missing(x)) return '';
  return x >= 0 ? 'tl-up' : 'tl-down';
}

