// Volume profiles and TPO letters computed in the page from the chart's candles, and the sessions
// and row sizes they are drawn in. Pure.
import type { Bar } from '../core/bars';

export interface ProfileRow {
  g: number;
  bid: number;
  ask: number;
}

export interface VolumeProfile {
  rows: ProfileRow[];
  rs: number;
  poc: number;
  vah: number;
  val: number;
  total: number;
}

export interface TpoRow {
  g: number;
  periods: number[];
}

export interface TpoProfile {
  rows: TpoRow[];
  poc: number;
  vaLo: number;
  vaHi: number;
}

export interface Session {
  start: number;
  end: number;
  bars: Bar[];
}

export const TPO_LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
const DAY_MS = 86_400_000;
const MIN_TPO_PERIOD_MS = 1_800_000;
// A row size that would need more rows than this for one candle is refused rather than looped over.
const MAX_ROWS_PER_CANDLE = 20_000;

// Profile and TPO rows: at least `rowMult` ticks, and about `targetPx` pixels high.
export function profileRowTicks(pxPerTick: number, rowMult: number, targetPx: number): number {
  return Math.max(rowMult > 0 ? rowMult : 1, Math.ceil(targetPx / Math.max(pxPerTick, 0.01)));
}

// The given bars cut into sessions where floor((open − offset) / day) changes.
export function sessionsOf(bars: readonly Bar[], offsetMs: number, barMs: number): Session[] {
  const out: Session[] = [];
  let day = NaN;
  for (const b of bars) {
    const t = b.time * 1000;
    const d = Math.floor((t - offsetMs) / DAY_MS);
    if (d !== day || !out.length) {
      out.push({ start: t, end: t + barMs, bars: [b] });
      day = d;
    } else {
      const s = out[out.length - 1] as Session;
      s.bars.push(b);
      s.end = t + barMs;
    }
  }
  return out;
}

function usableRowSize(rs: number): boolean {
  return Number.isFinite(rs) && rs > 0;
}

// The candle's volume spread over the rows it spans, split by its taker-buy share.
export function volumeProfile(bars: readonly Bar[], rs: number, vaPct: number): VolumeProfile | null {
  if (!usableRowSize(rs)) return null;
  const rows = new Map<number, ProfileRow>();
  for (const c of bars) {
    if (![c.low, c.high, c.volume].every(Number.isFinite) || !(c.volume > 0)) continue;
    const lo = Math.floor(c.low / rs);
    const hi = Math.floor(c.high / rs);
    if (hi < lo || hi - lo > MAX_ROWS_PER_CANDLE) continue;
    const m = c.tb > 0 && c.volume > 0 ? Math.min(1, c.tb / c.volume) : 0.5;
    const range = Math.max(c.high - c.low, 1e-9);
    for (let b = lo; b <= hi; b++) {
      const w = lo === hi ? 1 : Math.max(0, Math.min(c.high, (b + 1) * rs) - Math.max(c.low, b * rs)) / range;
      let r = rows.get(b);
      if (!r) rows.set(b, (r = { g: b, bid: 0, ask: 0 }));
      r.bid += c.volume * w * (1 - m);
      r.ask += c.volume * w * m;
    }
  }
  const list = [...rows.values()].sort((a, b) => a.g - b.g);
  if (!list.length) return null;
  const totals = list.map((r) => r.bid + r.ask);
  const total = totals.reduce((a, b) => a + b, 0);
  let poc = 0;
  for (let i = 1; i < totals.length; i++) if ((totals[i] as number) > (totals[poc] as number)) poc = i;
  let top = poc;
  let bottom = poc;
  let sum = totals[poc] as number;
  const target = total * (vaPct / 100);
  const at = (i: number) => (i >= 0 && i < totals.length ? (totals[i] as number) : 0);
  while (sum < target && (top < list.length - 1 || bottom > 0)) {
    const above = at(top + 1) + at(top + 2);
    const below = at(bottom - 1) + at(bottom - 2);
    if (top < list.length - 1 && (bottom <= 0 || above >= below)) {
      sum += above;
      top = Math.min(list.length - 1, top + 2);
    } else {
      sum += below;
      bottom = Math.max(0, bottom - 2);
    }
  }
  const g = (i: number) => (list[i] as ProfileRow).g;
  return { rows: list, rs, poc: g(poc), vah: g(top), val: g(bottom), total };
}

// TPO letters of one session: periods of max(bar length, 30 min) counted from the first bar, only
// the first 52 (the letters "A" to "z").
export function tpoProfile(bars: readonly Bar[], rs: number, barMs: number): TpoProfile | null {
  if (!usableRowSize(rs) || !bars.length) return null;
  const period = Math.max(barMs, MIN_TPO_PERIOD_MS);
  const first = Math.floor(((bars[0] as Bar).time * 1000) / period);
  const rows = new Map<number, Set<number>>();
  for (const c of bars) {
    const n = Math.floor((c.time * 1000) / period) - first;
    if (n < 0 || n >= TPO_LETTERS.length) continue;
    if (!Number.isFinite(c.low) || !Number.isFinite(c.high)) continue;
    const lo = Math.floor(c.low / rs);
    const hi = Math.floor(c.high / rs);
    if (hi < lo || hi - lo > MAX_ROWS_PER_CANDLE) continue;
    for (let g = lo; g <= hi; g++) {
      let set = rows.get(g);
      if (!set) rows.set(g, (set = new Set()));
      set.add(n);
    }
  }
  return tpoLevels([...rows.entries()].sort((a, b) => a[0] - b[0]).map(([g, set]) => ({ g, periods: [...set].sort((a, b) => a - b) })));
}

// The point of control (the row with the most periods) and the 70 % value area of TPO rows
// ascending by row.
export function tpoLevels(list: TpoRow[]): TpoProfile | null {
  if (!list.length) return null;
  let poc = 0;
  for (let i = 1; i < list.length; i++) if ((list[i] as TpoRow).periods.length > (list[poc] as TpoRow).periods.length) poc = i;
  const marks = list.reduce((a, r) => a + r.periods.length, 0);
  const target = marks * 0.7;
  let sum = (list[poc] as TpoRow).periods.length;
  let lo = poc;
  let hi = poc;
  const count = (i: number) => (i >= 0 && i < list.length ? (list[i] as TpoRow).periods.length : -1);
  while (sum < target && (lo > 0 || hi < list.length - 1)) {
    if (count(hi + 1) >= count(lo - 1)) sum += count(++hi);
    else sum += count(--lo);
  }
  const g = (i: number) => (list[i] as TpoRow).g;
  return { rows: list, poc: g(poc), vaLo: g(lo), vaHi: g(hi) };
}
