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

export function fmtPrice(x: number | null | undefined): string {
  if (missing(x)) return 'N/A';
  if (x >= 1) return `$${x.toLocaleString(undefined, { maximumFractionDigits: 4 })}`;
  return `$${Number(x.toPrecision(4))}`;
}

export function upDownClass(x: number | null | undefined): string {
  if (missing(x)) return '';
  return x >= 0 ? 'tl-up' : 'tl-down';
}

