// The liquidation heat-map estimate: each rise of Binance open interest is taken to open positions at
// the bar's typical price, split evenly between longs and shorts over the enabled leverage tiers;
// each position's liquidation level lives until price trades through it and shrinks while open
// interest falls afterwards. A model, not resting orders: the page says so wherever it is drawn.
import type { Bar } from '../core/bars';
import { soNum, type StudyOptions } from './options';

export interface LiqLevel {
  start: number;
  // The open of the bar that reached the price; null while the level is open.
  end: number | null;
  price: number;
  magnitude: number;
  // 0 long, 1 short.
  side: 0 | 1;
}

export const LIQ_TIERS: readonly { lev: number; weight: number; flag: 'lev5' | 'lev10' | 'lev25' | 'lev50' | 'lev100' }[] = [
  { lev: 5, weight: 0.15, flag: 'lev5' },
  { lev: 10, weight: 0.3, flag: 'lev10' },
  { lev: 25, weight: 0.3, flag: 'lev25' },
  { lev: 50, weight: 0.15, flag: 'lev50' },
  { lev: 100, weight: 0.1, flag: 'lev100' },
];

export const OI_FRESH_MS = 3_600_000;
export const NO_OI_HISTORY = 'no open-interest history';

export function liqHeatKey(symbol: string, tfMin: number, candles: number, so: StudyOptions): string {
  return [symbol, tfMin, candles, ...LIQ_TIERS.map((t) => so[t.flag] === true), soNum(so, 'lhMmr'), soNum(so, 'lhDays')].join('|');
}

// The USD open interest at each bar's end: the latest point at or before it while under an hour old.
export function oiPerBar(points: readonly { ts: number; v: number }[], candles: readonly Bar[], tfMs: number): (number | undefined)[] {
  const out: (number | undefined)[] = [];
  let j = -1;
  for (const c of candles) {
    const end = c.time * 1000 + tfMs;
    while (j + 1 < points.length && (points[j + 1] as { ts: number }).ts <= end) j++;
    const p = j >= 0 ? points[j] : undefined;
    out.push(p && end - p.ts < OI_FRESH_MS ? p.v : undefined);
  }
  return out;
}

// The first index after `from` whose value passes `hit`, found through blocks of 2^k bars whose
// minimum (or maximum) says at once whether any bar inside reaches the level.
class ReachIndex {
  private readonly lows: Float64Array[] = [];
  private readonly highs: Float64Array[] = [];

  constructor(candles: readonly Bar[]) {
    const n = candles.length;
    this.lows.push(Float64Array.from(candles, (c) => c.low));
    this.highs.push(Float64Array.from(candles, (c) => c.high));
    for (let k = 1; 1 << k <= n; k++) {
      const lo = this.lows[k - 1] as Float64Array;
      const hi = this.highs[k - 1] as Float64Array;
      const half = 1 << (k - 1);
      const m = n - (1 << k) + 1;
      const nl = new Float64Array(m);
      const nh = new Float64Array(m);
      for (let i = 0; i < m; i++) {
        nl[i] = Math.min(lo[i] as number, lo[i + half] as number);
        nh[i] = Math.max(hi[i] as number, hi[i + half] as number);
      }
      this.lows.push(nl);
      this.highs.push(nh);
    }
  }

  // First bar after `i` whose low is at or under the price (long) or whose high is at or over it.
  first(i: number, price: number, long: boolean): number {
    const table = long ? this.lows : this.highs;
    const n = (table[0] as Float64Array).length;
    let pos = i + 1;
    for (let k = table.length - 1; k >= 0; k--) {
      const level = table[k] as Float64Array;
      if (pos + (1 << k) > n) continue;
      const v = level[pos] as number;
      if (long ? v > price : v < price) pos += 1 << k;
    }
    return pos < n ? pos : -1;
  }
}

export function liqLevels(candles: readonly Bar[], tfMs: number, points: readonly { ts: number; v: number }[], so: StudyOptions): LiqLevel[] {
  const tiers = LIQ_TIERS.filter((t) => so[t.flag] === true);
  const w = tiers.reduce((s, t) => s + t.weight, 0);
  if (!tiers.length || !(w > 0) || candles.length < 2) return [];
  const m = soNum(so, 'lhMmr') / 100;
  const oi = oiPerBar(points, candles, tfMs);
  const f: number[] = [1];
  let surv = 1;
  for (let i = 1; i < candles.length; i++) {
    const a = oi[i - 1];
    const b = oi[i];
    if (a !== undefined && b !== undefined && a > 0 && b > 0 && b < a) surv = Math.max(1e-6, (surv * b) / a);
    f.push(surv);
  }
  const fLast = f[f.length - 1] as number;
  const reach = new ReachIndex(candles);
  const out: LiqLevel[] = [];
  for (let i = 1; i < candles.length; i++) {
    const a = oi[i - 1];
    const b = oi[i];
    if (a === undefined || b === undefined || !(b > a)) continue;
    const c = candles[i] as Bar;
    const g = (c.high + c.low + c.close) / 3;
    const ratio = fLast / (f[i] as number);
    for (const t of tiers) {
      const magnitude = (((b - a) * t.weight) / w) * 0.5 * ratio;
      if (!Number.isFinite(magnitude) || !(magnitude > 0)) continue;
      for (const side of [0, 1] as const) {
        const price = side === 0 ? g * (1 - 1 / t.lev + m) : g * (1 + 1 / t.lev - m);
        if (!Number.isFinite(price)) continue;
        const j = reach.first(i, price, side === 0);
        out.push({ start: c.time * 1000, end: j >= 0 ? (candles[j] as Bar).time * 1000 : null, price, magnitude, side });
      }
    }
  }
  return out;
}

export function liveLevelsText(levels: readonly LiqLevel[]): string {
  return `ESTIMATE · ${levels.filter((l) => l.end === null).length} live levels`;
}

export function liqHeatNote(message: string): string {
  return message
    ? `Liquidation heatmap (ESTIMATE): ${message}`
    : 'Liquidation heatmap — ESTIMATE modelled from OI changes + assumed leverage mix; NOT real resting liquidations';
}
