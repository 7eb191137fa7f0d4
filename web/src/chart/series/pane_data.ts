// The numbers of the sub-chart panes, pure: per-bar delta from candles, the CVD accumulation modes,
// tick delta mapped onto bars, open interest as bar candles, funding, net positioning and delta
// divergence. A value a bar has no data for is `undefined` (the pane draws no point there).
import { srcName } from '../../venues';
import type { Bar } from '../core/bars';

export type Slot = number | undefined;

const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

// ---- delta from candles (Binance perpetual and spot klines) ----

export function perpDelta(b: Bar, usd: boolean): Slot {
  if (!(b.tb > 0)) return undefined;
  const d = 2 * b.tb - b.volume;
  return usd ? d * b.close : d;
}

export function spotDelta(b: Bar, usd: boolean): Slot {
  if (!(b.stb > 0 && b.sv > 0)) return undefined;
  const d = 2 * b.stb - b.sv;
  return usd ? d * b.close : d;
}

// What the candles know of a line's venues: bit 0 is the Binance perpetual, bit 1 Binance spot.
export function candleDelta(b: Bar, mask: number, usd: boolean): Slot {
  const p = mask & 1 ? perpDelta(b, usd) : undefined;
  const s = mask & 2 ? spotDelta(b, usd) : undefined;
  if (p === undefined && s === undefined) return undefined;
  return (p ?? 0) + (s ?? 0);
}

// ---- tick delta from a `cvd` reply ----

export interface CvdReply {
  t?: unknown;
  delta?: Record<string, unknown>;
  buffer_start?: unknown;
}

// Bar open (ms) → the summed delta of the sources of `mask`.
export function tickDelta(reply: CvdReply, mask: number): Map<number, number> {
  const out = new Map<number, number>();
  const times = Array.isArray(reply?.t) ? (reply.t as unknown[]) : [];
  const series: unknown[][] = [];
  for (let b = 0; b < 16; b++) {
    if (!((mask >>> b) & 1)) continue;
    const s = reply?.delta?.[srcName(b)];
    if (Array.isArray(s)) series.push(s);
  }
  times.forEach((t, i) => {
    if (!finite(t)) return;
    let sum = 0;
    for (const s of series) {
      const v = s[i];
      if (finite(v)) sum += v;
    }
    out.set(t, sum);
  });
  return out;
}

// One line's delta per bar: candles up to the tick start (and where ticks have nothing), the tick
// delta after it. Only bars ending after the buffer start take a tick value; a buffer start of 0
// means the buffer holds no trade, so the reply's zero rows say nothing.
export function lineDelta(
  bars: readonly Bar[],
  tfMs: number,
  mask: number,
  usd: boolean,
  ticks: Map<number, number> | undefined,
  tickStart: number,
  bufferStart: number,
): Slot[] {
  return bars.map((b) => {
    const open = b.time * 1000;
    const end = open + tfMs;
    const base = candleDelta(b, mask, usd);
    if (!ticks || !(bufferStart > 0) || end <= tickStart || end <= bufferStart) return base;
    const v = ticks.get(open);
    return v === undefined ? base : v;
  });
}

// ---- accumulation ----

export interface CvdModeOptions {
  mode: string;
  windowH: number;
  anchorMs: number;
  tfMs: number;
  sessionOffsetMs: number;
}

export function isNamedMode(mode: string): boolean {
  return mode === 'continuous' || mode === 'session' || mode === 'rolling';
}

// Bars in the rolling window.
export function rollingBars(windowH: number, tfMs: number): number {
  return Math.max(1, Math.round((windowH * HOUR_MS) / tfMs));
}

export function accumulate(bars: readonly Bar[], deltas: readonly Slot[], o: CvdModeOptions): Slot[] {
  const out: Slot[] = new Array(bars.length).fill(undefined);
  if (o.mode === 'rolling') {
    const w = rollingBars(o.windowH, o.tfMs);
    let sum = 0;
    let have = 0;
    for (let i = 0; i < bars.length; i++) {
      const d = deltas[i];
      if (d !== undefined) {
        sum += d;
        have++;
      }
      const old = i - w >= 0 ? deltas[i - w] : undefined;
      if (i - w >= 0 && old !== undefined) {
        sum -= old;
        have--;
      }
      if (d !== undefined && have > 0) out[i] = sum;
    }
    return out;
  }
  let sum = 0;
  let day = NaN;
  for (let i = 0; i < bars.length; i++) {
    const open = (bars[i] as Bar).time * 1000;
    if (o.mode === 'session') {
      const d = Math.floor((open - o.sessionOffsetMs) / DAY_MS);
      if (d !== day) sum = 0;
      day = d;
    } else if (!isNamedMode(o.mode) && open < o.anchorMs) {
      continue;
    }
    const d = deltas[i];
    if (d === undefined) continue;
    sum += d;
    out[i] = sum;
  }
  return out;
}

// ---- CVD lines ----

export interface CvdLine {
  id: string;
  role: string;
  mask: number;
  color: string;
  width: number;
  values: string;
  visible: boolean;
  ownScale: boolean;
  marker: boolean;
  [key: string]: unknown;
}

export const MASK_FOR_ROLE: Record<string, number> = { spot: 43690, perp: 21845, all: 65535, custom: 65535 };

export function bitCount(mask: number): number {
  let n = 0;
  for (let m = mask >>> 0; m; m >>>= 1) n += m & 1;
  return n;
}

export function cvdLineLabel(line: Pick<CvdLine, 'mask'>): string {
  const n = bitCount(line.mask);
  return `CVD (${n} ${n === 1 ? 'venue' : 'venues'})`;
}

export function lineUsd(line: Pick<CvdLine, 'values'>, tabUsd: boolean): boolean {
  return line.values === 'usd' ? true : line.values === 'coin' ? false : tabUsd;
}

// ---- open interest ----

export interface OiPoint {
  ts: number;
  exchange: string;
  v: number;
}

export interface OhlcSlot {
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface OiOptions {
  values: string;
  agg: string;
  bridge: boolean;
}

export const OI_BRIDGE_MS = 10_800_000;
export const OI_REPEAT_MS = 900_000;
export const OI_STALE_MS = 21_600_000;

// The points of a reply by venue, ascending; values that are not finite are skipped, never plotted.
export function oiPoints(reply: unknown, values: string): Map<string, OiPoint[]> {
  const out = new Map<string, OiPoint[]>();
  if (!Array.isArray(reply)) return out;
  for (const p of reply as { ts?: unknown; exchange?: unknown; usd?: unknown; base?: unknown }[]) {
    const v = values === 'coin' ? p?.base : p?.usd;
    if (!finite(p?.ts) || !finite(v) || typeof p.exchange !== 'string') continue;
    let list = out.get(p.exchange);
    if (!list) out.set(p.exchange, (list = []));
    list.push({ ts: p.ts, exchange: p.exchange, v });
  }
  for (const list of out.values()) list.sort((a, b) => a.ts - b.ts);
  return out;
}

function candleOf(values: readonly number[], prevClose: number | undefined): OhlcSlot {
  const open = prevClose ?? (values[0] as number);
  let high = open;
  let low = open;
  for (const v of values) {
    high = Math.max(high, v);
    low = Math.min(low, v);
  }
  return { open, high, low, close: values[values.length - 1] as number };
}

// The last index with ts ≤ t, or −1.
function lastAtOrBefore(points: readonly { ts: number }[], t: number): number {
  let lo = 0;
  let hi = points.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if ((points[mid] as { ts: number }).ts <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

export function oiSingle(points: readonly OiPoint[], bars: readonly Bar[], tfMs: number, bridge: boolean): (OhlcSlot | undefined)[] {
  const out: (OhlcSlot | undefined)[] = [];
  let prevClose: number | undefined;
  const last = points[points.length - 1];
  for (const b of bars) {
    const open = b.time * 1000;
    const end = open + tfMs;
    const before = lastAtOrBefore(points, open);
    const upTo = lastAtOrBefore(points, end);
    const values: number[] = [];
    for (let i = before + 1; i <= upTo; i++) values.push((points[i] as OiPoint).v);
    if (!values.length && last) {
      const prev = before >= 0 ? points[before] : undefined;
      const next = points[upTo + 1];
      if (bridge && prev && next && next.ts - prev.ts <= OI_BRIDGE_MS && next.ts > end) {
        values.push(prev.v + ((next.v - prev.v) * (end - prev.ts)) / (next.ts - prev.ts));
      } else if (prevClose !== undefined && prev && end - prev.ts < OI_REPEAT_MS && end - last.ts <= OI_REPEAT_MS) {
        values.push(prevClose);
      }
    }
    if (!values.length) {
      out.push(undefined);
      continue;
    }
    const c = candleOf(values, prevClose);
    prevClose = c.close;
    out.push(c);
  }
  return out;
}

// Every venue summed at each bar end, from the bar where the last venue has begun; a venue missing
// or more than six hours old at a bar end leaves that bar without a value.
export function oiAll(byVenue: Map<string, OiPoint[]>, bars: readonly Bar[], tfMs: number): (OhlcSlot | undefined)[] {
  const lists = [...byVenue.values()].filter((l) => l.length);
  let start = -Infinity;
  for (const l of lists) start = Math.max(start, (l[0] as OiPoint).ts);
  let prevClose: number | undefined;
  return bars.map((b) => {
    const end = b.time * 1000 + tfMs;
    if (!lists.length || end < start) return undefined;
    let sum = 0;
    for (const l of lists) {
      const i = lastAtOrBefore(l, end);
      const p = i >= 0 ? l[i] : undefined;
      if (!p || end - p.ts > OI_STALE_MS) return undefined;
      sum += p.v;
    }
    const c = candleOf([sum], prevClose);
    prevClose = c.close;
    return c;
  });
}

export function oiBars(reply: unknown, bars: readonly Bar[], tfMs: number, o: OiOptions): (OhlcSlot | undefined)[] {
  const byVenue = oiPoints(reply, o.values);
  if (o.agg === 'all') return oiAll(byVenue, bars, tfMs);
  const single = byVenue.get('binance') ?? [...byVenue.values()][0] ?? [];
  return oiSingle(single, bars, tfMs, o.bridge);
}

// ---- funding ----

export const FUNDING_FRESH_MS = 3_600_000;

// The latest curve point at or before each bar end, while it is under an hour old.
export function fundingPerBar(curve: unknown, bars: readonly Bar[], tfMs: number): Slot[] {
  const points: { ts: number; v: number }[] = [];
  if (Array.isArray(curve)) {
    for (const p of curve) if (Array.isArray(p) && finite(p[0]) && finite(p[1])) points.push({ ts: p[0], v: p[1] });
  }
  points.sort((a, b) => a.ts - b.ts);
  return bars.map((b) => {
    const end = b.time * 1000 + tfMs;
    const i = lastAtOrBefore(points, end);
    const p = i >= 0 ? points[i] : undefined;
    return p && end - p.ts < FUNDING_FRESH_MS ? p.v : undefined;
  });
}

// ---- net positioning ----

// The net long share in percent of a long/short ratio; no value for a ratio that is not positive.
export function netShare(ratio: unknown): Slot {
  if (!finite(ratio) || ratio <= 0) return undefined;
  return ((ratio - 1) / (ratio + 1)) * 100;
}

// Column `col` (1 to 3) of the positioning rows per bar: the latest row at or before the bar end,
// while it is under two periods and a minute old and its ratio is positive; `raw` answers the ratio.
export function positioningPerBar(rows: unknown, periodMs: number, bars: readonly Bar[], tfMs: number, col: number, raw = false): Slot[] {
  const list: { ts: number; r: unknown }[] = [];
  if (Array.isArray(rows)) for (const row of rows) if (Array.isArray(row) && finite(row[0])) list.push({ ts: row[0], r: row[col] });
  list.sort((a, b) => a.ts - b.ts);
  const maxAge = 2 * periodMs + 60_000;
  return bars.map((b) => {
    const end = b.time * 1000 + tfMs;
    const i = lastAtOrBefore(list, end);
    const row = i >= 0 ? list[i] : undefined;
    if (!row || !(end - row.ts < maxAge)) return undefined;
    const share = netShare(row.r);
    if (share === undefined) return undefined;
    return raw ? (row.r as number) : share;
  });
}

// ---- delta divergence ----

export interface DivergenceMark {
  index: number;
  above: boolean;
}

// Bars among the strongest fifth of |delta| whose close goes against the delta.
export function divergence(bars: readonly Bar[], deltas: readonly Slot[]): DivergenceMark[] {
  const abs = deltas.filter((d): d is number => d !== undefined).map((d) => Math.abs(d));
  if (!abs.length) return [];
  abs.sort((a, b) => a - b);
  const threshold = abs[Math.min(abs.length - 1, Math.floor(0.8 * abs.length))] as number;
  const out: DivergenceMark[] = [];
  bars.forEach((b, index) => {
    const d = deltas[index];
    if (d === undefined || Math.abs(d) < threshold) return;
    if (b.close > b.open && d < 0) out.push({ index, above: true });
    else if (b.close < b.open && d > 0) out.push({ index, above: false });
  });
  return out;
}
