// The chart's bar array: bars made from the candle records of the commands, their alignment to the
// timeframe, older pages joined in front, and the live price summary of a "flow" event applied to
// the last bar. Pure: the chart view owns the array and the series.

// One chart bar: `time` is the bar open in seconds (the charting library's unit).
export interface Bar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  tb: number;
  sv: number;
  stb: number;
}

// The price summary of one "flow" event: prices and volumes since the previous event.
export interface FlowPx {
  last?: number | null;
  hi?: number | null;
  lo?: number | null;
  vol?: number | null;
  bvol?: number | null;
  svol?: number | null;
  sbvol?: number | null;
}

const WEEK_MS = 604_800_000;
const THREE_DAYS_MS = 259_200_000;
// Monday 5 January 1970 00:00 UTC: weekly bars start on Mondays.
const WEEK_ANCHOR_MS = 345_600_000;
// Three-day bars start one day after the epoch.
const THREE_DAY_ANCHOR_MS = 86_400_000;

function isFiniteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

// The open of the bar of length `stepMs` that holds the time `t` (ms).
export function barStart(t: number, stepMs: number): number {
  if (!(stepMs > 0)) return t;
  const anchor = stepMs % WEEK_MS === 0 ? WEEK_ANCHOR_MS : stepMs === THREE_DAYS_MS ? THREE_DAY_ANCHOR_MS : 0;
  return t - ((((t - anchor) % stepMs) + stepMs) % stepMs);
}

// A candle record {t, o, h, l, c, v, tb, sv, stb} as a bar; missing tb, sv and stb read as 0.
// A record without a finite time or price is no bar.
export function toBar(record: unknown): Bar | null {
  if (typeof record !== 'object' || record === null) return null;
  const r = record as Record<string, unknown>;
  const { t, o, h, l, c } = r;
  if (!isFiniteNumber(t) || !isFiniteNumber(o) || !isFiniteNumber(h) || !isFiniteNumber(l) || !isFiniteNumber(c))
    return null;
  const num = (v: unknown) => (isFiniteNumber(v) ? v : 0);
  return { time: t / 1000, open: o, high: h, low: l, close: c, volume: num(r.v), tb: num(r.tb), sv: num(r.sv), stb: num(r.stb) };
}

// The usable bars of a reply's candle list, ascending and without repeated times.
export function toBars(list: unknown): Bar[] {
  if (!Array.isArray(list)) return [];
  const out: Bar[] = [];
  for (const item of list) {
    const bar = toBar(item);
    if (!bar) continue;
    const last = out[out.length - 1];
    if (last && bar.time <= last.time) continue;
    out.push(bar);
  }
  return out;
}

// The bars of an older page that lie strictly before the current first bar.
export function olderThan(current: readonly Bar[], page: readonly Bar[]): Bar[] {
  const first = current[0];
  return first ? page.filter((b) => b.time < first.time) : [...page];
}

// Applies a flow event's price summary at time `nowMs`: after the bar boundary one new bar opens at
// the previous close; otherwise the last bar grows. Answers what happened, or null when the summary
// or the array gives nothing to do.
export function applyPx(bars: Bar[], px: FlowPx | null | undefined, nowMs: number, tfMs: number): 'rolled' | 'updated' | null {
  const last = bars[bars.length - 1];
  if (!px || !last || !isFiniteNumber(px.last)) return null;
  const close = px.last;
  const hi = isFiniteNumber(px.hi) ? px.hi : close;
  const lo = isFiniteNumber(px.lo) ? px.lo : close;
  const add = (v: number | null | undefined) => (isFiniteNumber(v) ? v : 0);
  const start = barStart(nowMs, tfMs);
  if (last.time * 1000 < start) {
    const open = last.close;
    bars.push({
      time: start / 1000,
      open,
      high: Math.max(hi, open),
      low: Math.min(lo, open),
      close,
      volume: add(px.vol),
      tb: add(px.bvol),
      sv: add(px.svol),
      stb: add(px.sbvol),
    });
    return 'rolled';
  }
  last.high = Math.max(last.high, hi);
  last.low = Math.min(last.low, lo);
  last.close = close;
  last.volume += add(px.vol);
  last.tb += add(px.bvol);
  last.sv += add(px.svol);
  last.stb += add(px.sbvol);
  return 'updated';
}
