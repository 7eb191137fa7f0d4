// Indicator formulas over bar arrays. Every function is pure and answers a new array of the input's
// length; a missing value is NaN, and every result starts as NaN with only defined positions written.

export interface OhlcvBar {
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export type Series = number[];

function nanArray(n: number): Series {
  return new Array<number>(n).fill(NaN);
}

// The value an indicator reads from a bar; anything unknown reads the close.
export function sourceValue(b: OhlcvBar, source: string): number {
  switch (source) {
    case 'open':
      return b.open;
    case 'high':
      return b.high;
    case 'low':
      return b.low;
    case 'hl2':
      return (b.high + b.low) / 2;
    case 'hlc3':
      return (b.high + b.low + b.close) / 3;
    case 'ohlc4':
      return (b.open + b.high + b.low + b.close) / 4;
    default:
      return b.close;
  }
}

export function sourceSeries(bars: readonly OhlcvBar[], source: string): Series {
  return bars.map((b) => sourceValue(b, source));
}

// A NaN clears the running window, so the warm-up starts again after every gap.
export function sma(xs: readonly number[], n: number): Series {
  const out = nanArray(xs.length);
  if (!(n >= 1)) return out;
  let sum = 0;
  let count = 0;
  for (let i = 0; i < xs.length; i++) {
    const x = xs[i] as number;
    if (Number.isNaN(x)) {
      sum = 0;
      count = 0;
      continue;
    }
    sum += x;
    count++;
    if (count > n) sum -= xs[i - n] as number;
    if (count >= n) out[i] = sum / n;
  }
  return out;
}

// Exponential-style averages skip NaN inputs without restarting; the seed is the mean of the first
// n valid values.
function smoothed(xs: readonly number[], n: number, step: (prev: number, x: number) => number): Series {
  const out = nanArray(xs.length);
  if (!(n >= 1)) return out;
  let seen = 0;
  let seed = 0;
  let prev = NaN;
  for (let i = 0; i < xs.length; i++) {
    const x = xs[i] as number;
    if (Number.isNaN(x)) continue;
    if (seen < n) {
      seed += x;
      seen++;
      if (seen === n) {
        prev = seed / n;
        out[i] = prev;
      }
      continue;
    }
    prev = step(prev, x);
    out[i] = prev;
  }
  return out;
}

export function ema(xs: readonly number[], n: number): Series {
  const k = 2 / (n + 1);
  return smoothed(xs, n, (prev, x) => x * k + prev * (1 - k));
}

export function rma(xs: readonly number[], n: number): Series {
  return smoothed(xs, n, (prev, x) => (prev * (n - 1) + x) / n);
}

export function wma(xs: readonly number[], n: number): Series {
  const out = nanArray(xs.length);
  if (!(n >= 1)) return out;
  const norm = (n * (n + 1)) / 2;
  for (let i = n - 1; i < xs.length; i++) {
    let sum = 0;
    for (let j = 0; j < n; j++) sum += (xs[i - j] as number) * (n - j);
    out[i] = sum / norm;
  }
  return out;
}

export function movingAverage(kind: string, xs: readonly number[], n: number): Series {
  if (kind === 'ema') return ema(xs, n);
  if (kind === 'wma') return wma(xs, n);
  if (kind === 'rma') return rma(xs, n);
  return sma(xs, n);
}

// Population deviation of the last n values; a NaN in the window propagates.
export function stdev(xs: readonly number[], n: number): Series {
  const out = nanArray(xs.length);
  if (!(n >= 1)) return out;
  for (let i = n - 1; i < xs.length; i++) {
    let sum = 0;
    for (let j = i - n + 1; j <= i; j++) sum += xs[j] as number;
    const mean = sum / n;
    let sq = 0;
    for (let j = i - n + 1; j <= i; j++) sq += ((xs[j] as number) - mean) ** 2;
    out[i] = Math.sqrt(sq / n);
  }
  return out;
}

export function bollinger(xs: readonly number[], n: number, mult: number, ma: string): { mid: Series; up: Series; lo: Series } {
  const mid = movingAverage(ma, xs, n);
  const dev = stdev(xs, n);
  return {
    mid,
    up: mid.map((m, i) => m + mult * (dev[i] as number)),
    lo: mid.map((m, i) => m - mult * (dev[i] as number)),
  };
}

export function rsi(xs: readonly number[], n: number): Series {
  const gains = nanArray(xs.length);
  const losses = nanArray(xs.length);
  for (let i = 1; i < xs.length; i++) {
    const change = (xs[i] as number) - (xs[i - 1] as number);
    gains[i] = Number.isNaN(change) ? NaN : Math.max(change, 0);
    losses[i] = Number.isNaN(change) ? NaN : Math.max(-change, 0);
  }
  const g = rma(gains, n);
  const l = rma(losses, n);
  const out = nanArray(xs.length);
  for (let i = 0; i < xs.length; i++) {
    const ag = g[i] as number;
    const al = l[i] as number;
    if (Number.isNaN(ag) || Number.isNaN(al)) continue;
    out[i] = al === 0 ? 100 : 100 - 100 / (1 + ag / al);
  }
  return out;
}

export function macd(xs: readonly number[], fast: number, slow: number, signalLen: number): { line: Series; signal: Series; hist: Series } {
  const f = ema(xs, fast);
  const s = ema(xs, slow);
  const line = f.map((v, i) => v - (s[i] as number));
  // The EMA skips NaN, so the signal runs over the defined line values only.
  const signal = ema(line, signalLen);
  const hist = line.map((v, i) => v - (signal[i] as number));
  return { line, signal, hist };
}

export function stochastic(bars: readonly OhlcvBar[], kLen: number, smoothK: number, dLen: number): { k: Series; d: Series } {
  const raw = nanArray(bars.length);
  for (let i = kLen - 1; i >= 0 && i < bars.length; i++) {
    let hh = -Infinity;
    let ll = Infinity;
    for (let j = i - kLen + 1; j <= i; j++) {
      const b = bars[j] as OhlcvBar;
      hh = Math.max(hh, b.high);
      ll = Math.min(ll, b.low);
    }
    const c = (bars[i] as OhlcvBar).close;
    raw[i] = hh === ll ? 50 : ((c - ll) / (hh - ll)) * 100;
  }
  const k = sma(raw, smoothK);
  return { k, d: sma(k, dLen) };
}

// A VWAP whose sums restart at `start` and wherever `reset` says so, with its volume-weighted
// standard deviation.
export function vwap(bars: readonly OhlcvBar[], start: number, reset: (index: number) => boolean): { vwap: Series; sd: Series } {
  const out = nanArray(bars.length);
  const sd = nanArray(bars.length);
  let sv = 0;
  let spv = 0;
  let sp2v = 0;
  for (let i = Math.max(0, start); i < bars.length; i++) {
    if (i === Math.max(0, start) || reset(i)) {
      sv = 0;
      spv = 0;
      sp2v = 0;
    }
    const b = bars[i] as OhlcvBar;
    const p = (b.high + b.low + b.close) / 3;
    const v = b.volume;
    sv += v;
    spv += p * v;
    sp2v += p * p * v;
    if (sv > 0) {
      const w = spv / sv;
      out[i] = w;
      sd[i] = Math.sqrt(Math.max(sp2v / sv - w * w, 0));
    }
  }
  return { vwap: out, sd };
}
