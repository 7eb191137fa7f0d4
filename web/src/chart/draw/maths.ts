// The numbers of the measure tool and the two range profiles, computed from the candles.
import type { CandleLike } from './geom';

const MINUS = '\u2212';

export function durationText(ms: number): string {
  const totalMin = Math.round(Math.abs(ms) / 60_000);
  const d = Math.floor(totalMin / 1440);
  const h = Math.floor((totalMin % 1440) / 60);
  const m = totalMin % 60;
  const parts: string[] = [];
  if (d) parts.push(`${d}d`);
  if (h) parts.push(`${h}h`);
  if (m || (!d && !h)) parts.push(`${m}m`);
  return parts.join(' ');
}

// Thousands "K" from 1,000, millions "M".
export function shortNumber(v: number): string {
  const ax = Math.abs(v);
  if (ax >= 1e6) return `${Number((v / 1e6).toFixed(2))}M`;
  if (ax >= 1e3) return `${Number((v / 1e3).toFixed(2))}K`;
  return `${Number(v.toFixed(2))}`;
}

const signed = (v: number, text: string) => (v > 0 ? `+${text}` : v < 0 ? `${MINUS}${text}` : text);

export interface MeasureInput {
  p1: number;
  p2: number;
  l1: number; // logical indexes of the points
  l2: number;
  barMs: number;
  tick: number;
  decimals: number;
  candles: readonly CandleLike[];
}

export function measureLines(m: MeasureInput): string[] {
  const dp = m.p2 - m.p1;
  const pct = m.p1 === 0 ? 0 : (dp / m.p1) * 100;
  const ticks = m.tick > 0 ? Math.round(dp / m.tick) : 0;
  const n = Math.round(m.l2 - m.l1);
  const lo = Math.max(0, Math.round(Math.min(m.l1, m.l2)));
  const hi = Math.min(m.candles.length - 1, Math.round(Math.max(m.l1, m.l2)));
  let vol = 0;
  for (let i = lo; i <= hi; i++) vol += m.candles[i]?.volume ?? 0;
  const first = `${signed(dp, Math.abs(dp).toFixed(m.decimals))} (${signed(pct, Math.abs(pct).toFixed(2))}%) ${signed(ticks, Math.abs(ticks).toLocaleString('en-US'))}`;
  return [first, `${Math.abs(n)} bars, ${durationText(n * m.barMs)}`, `Vol ${shortNumber(vol)}`];
}

// Candles whose bar overlaps [from, to).
export function candlesIn(candles: readonly CandleLike[], barMs: number, a: number, b: number): CandleLike[] {
  const from = Math.min(a, b);
  const to = Math.max(a, b);
  return candles.filter((c) => c.time * 1000 < to && c.time * 1000 + barMs > from);
}

export interface ProfileRow { r: number; buy: number; sell: number; total: number }
export interface VolumeProfile { size: number; rows: ProfileRow[]; poc: number; vaLo: number; vaHi: number; max: number }

export function volumeProfile(bars: readonly CandleLike[], tick: number, rowsWanted: number, vaPct: number): VolumeProfile | null {
  const valid = bars.filter((b) => Number.isFinite(b.high) && Number.isFinite(b.low) && b.high >= b.low);
  if (!valid.length) return null;
  const hi = Math.max(...valid.map((b) => b.high));
  const lo = Math.min(...valid.map((b) => b.low));
  const rows = Math.max(6, Math.min(200, Math.round(rowsWanted) || 40));
  // A missing or zero tick falls back to the range split into the asked number of rows, so the
  // row count stays bounded.
  const unit = tick > 0 ? tick : (hi - lo) / rows || 1;
  const size = Math.max(1, Math.round((hi - lo) / rows / unit)) * unit;
  const map = new Map<number, ProfileRow>();
  for (const b of valid) {
    const v = Number.isFinite(b.volume) && b.volume > 0 ? b.volume : 0;
    if (!v) continue;
    const buyShare = b.tb && b.tb > 0 ? Math.min(1, b.tb / v) : 0.5;
    const r0 = Math.floor(b.low / size);
    const r1 = Math.floor(b.high / size);
    const range = Math.max(1e-9, b.high - b.low);
    for (let r = r0; r <= r1; r++) {
      const share = r0 === r1 ? 1 : Math.max(0, Math.min(b.high, (r + 1) * size) - Math.max(b.low, r * size)) / range;
      const row = map.get(r) ?? { r, buy: 0, sell: 0, total: 0 };
      row.buy += v * share * buyShare;
      row.sell += v * share * (1 - buyShare);
      row.total = row.buy + row.sell;
      map.set(r, row);
    }
  }
  const list = [...map.values()].sort((a, b) => a.r - b.r);
  if (!list.length) return null;
  let pocI = 0;
  list.forEach((row, i) => {
    if (row.total > list[pocI]!.total) pocI = i;
  });
  const total = list.reduce((s, row) => s + row.total, 0);
  let a = pocI, z = pocI, covered = list[pocI]!.total;
  const want = (vaPct / 100) * total;
  while (covered < want && (a > 0 || z < list.length - 1)) {
    const up = (list[z + 1]?.total ?? 0) + (list[z + 2]?.total ?? 0);
    const down = (list[a - 1]?.total ?? 0) + (list[a - 2]?.total ?? 0);
    if (z < list.length - 1 && (up >= down || a === 0)) {
      const n = Math.min(2, list.length - 1 - z);
      for (let k = 1; k <= n; k++) covered += list[z + k]!.total;
      z += n;
    } else {
      const n = Math.min(2, a);
      for (let k = 1; k <= n; k++) covered += list[a - k]!.total;
      a -= n;
    }
  }
  return { size, rows: list, poc: list[pocI]!.r, vaLo: list[a]!.r, vaHi: list[z]!.r, max: list[pocI]!.total };
}

export interface TpoRow { r: number; letters: string }
export interface TpoProfile { size: number; rows: TpoRow[]; poc: number; vaLo: number; vaHi: number }

const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

export function tpoProfile(bars: readonly CandleLike[], tick: number, barMs: number): TpoProfile | null {
  const valid = bars.filter((b) => Number.isFinite(b.high) && Number.isFinite(b.low) && b.high >= b.low);
  if (!valid.length) return null;
  const hi = Math.max(...valid.map((b) => b.high));
  const lo = Math.min(...valid.map((b) => b.low));
  const unit = tick > 0 ? tick : (hi - lo) / 45 || 1;
  const size = Math.max(1, Math.round((hi - lo) / 45 / unit)) * unit;
  const period = Math.max(barMs, 1_800_000);
  const p0 = Math.floor((valid[0]!.time * 1000) / period);
  const marks = new Map<number, Set<number>>();
  for (const b of valid) {
    const k = Math.floor((b.time * 1000) / period) - p0;
    if (k < 0 || k >= LETTERS.length) continue;
    for (let r = Math.floor(b.low / size); r <= Math.floor(b.high / size); r++) {
      const s = marks.get(r) ?? new Set<number>();
      s.add(k);
      marks.set(r, s);
    }
  }
  if (!marks.size) return null;
  const rs = [...marks.keys()].sort((a, b) => a - b);
  const rows = rs.map((r) => ({ r, letters: [...marks.get(r)!].sort((a, b) => a - b).map((k) => LETTERS[k]).join('') }));
  let pocI = 0;
  rows.forEach((row, i) => {
    if (row.letters.length > rows[pocI]!.letters.length) pocI = i;
  });
  const total = rows.reduce((s, row) => s + row.letters.length, 0);
  let a = pocI, z = pocI, covered = rows[pocI]!.letters.length;
  while (covered < 0.7 * total && (a > 0 || z < rows.length - 1)) {
    const up = rows[z + 1]?.letters.length ?? -1;
    const down = rows[a - 1]?.letters.length ?? -1;
    if (up >= down && z < rows.length - 1) covered += rows[++z]!.letters.length;
    else covered += rows[--a]!.letters.length;
  }
  return { size, rows, poc: rows[pocI]!.r, vaLo: rows[a]!.r, vaHi: rows[z]!.r };
}
