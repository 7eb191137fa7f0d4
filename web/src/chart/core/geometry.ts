// Time ↔ bar index on the chart's bar array, the visible range a chart opens with, and the
// footprint level of detail. Pure functions over bar times and pixel figures.

// A fractional bar index for a time (ms): between bars by linear interpolation, before the first
// and after the last bar by whole bar lengths of `tfMs`.
export function logicalOf(timesSec: readonly number[], ms: number, tfMs: number): number {
  const n = timesSec.length;
  if (n === 0) return 0;
  const t = ms / 1000;
  const step = tfMs / 1000 || 1;
  const first = timesSec[0] as number;
  const last = timesSec[n - 1] as number;
  if (t <= first) return (t - first) / step;
  if (t >= last) return n - 1 + (t - last) / step;
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if ((timesSec[mid] as number) <= t) lo = mid;
    else hi = mid;
  }
  const a = timesSec[lo] as number;
  const b = timesSec[hi] as number;
  return lo + (b > a ? (t - a) / (b - a) : 0);
}

// The time (ms) at a fractional bar index; the inverse of logicalOf.
export function timeAtLogical(timesSec: readonly number[], index: number, tfMs: number): number {
  const n = timesSec.length;
  if (n === 0) return 0;
  const step = tfMs / 1000 || 1;
  const first = timesSec[0] as number;
  const last = timesSec[n - 1] as number;
  if (index <= 0) return (first + index * step) * 1000;
  if (index >= n - 1) return (last + (index - (n - 1)) * step) * 1000;
  const lo = Math.floor(index);
  const a = timesSec[lo] as number;
  const b = timesSec[lo + 1] as number;
  return (a + (index - lo) * (b - a)) * 1000;
}

export interface LogicalRange {
  from: number;
  to: number;
}

export const MAX_RESTORED_BARS = 3000;
export const DEFAULT_VISIBLE_BARS = 140;

// A saved view {from, to} (ms) when it is two finite numbers; anything else is no view.
export function savedView(view: unknown): { from: number; to: number } | null {
  if (typeof view !== 'object' || view === null) return null;
  const { from, to } = view as Record<string, unknown>;
  if (typeof from !== 'number' || typeof to !== 'number' || !Number.isFinite(from) || !Number.isFinite(to)) return null;
  return { from, to };
}

// The range a chart of n bars opens with: the saved view when its span is positive and under 3,000
// bars, it ends after bar 0 and starts before the last bar + 50; else the last 140 bars.
export function openingRange(timesSec: readonly number[], tfMs: number, view: unknown): LogicalRange {
  const n = timesSec.length;
  const saved = savedView(view);
  if (saved && n > 0) {
    const from = logicalOf(timesSec, saved.from, tfMs);
    const to = logicalOf(timesSec, saved.to, tfMs);
    const span = to - from;
    if (span > 0 && span < MAX_RESTORED_BARS && to > 0 && from < n - 1 + 50) return { from, to };
  }
  return { from: Math.max(-2, n - DEFAULT_VISIBLE_BARS), to: n + 8 };
}

export const FP_MIN_SPACING_PX = 12;
export const FP_WIDE_ROW_PX = 40;
const LOD_SAMPLES = 40;

// Every how many visible bars the detail check samples one: at most about 40 samples.
export function lodStride(visibleCount: number): number {
  return Math.max(1, Math.floor(visibleCount / LOD_SAMPLES));
}

export function median(values: readonly number[]): number {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? (sorted[mid] as number) : ((sorted[mid - 1] as number) + (sorted[mid] as number)) / 2;
}

// Footprint detail is shown in footprint mode with candles, at a bar spacing of 12 px or more and a
// median candle height of 40 px or more (no sample counts as tall enough).
export function footprintDetail(mode: string, hasCandles: boolean, spacingPx: number, heightsPx: readonly number[]): boolean {
  if (mode !== 'footprint' || !hasCandles || !(spacingPx >= FP_MIN_SPACING_PX)) return false;
  if (!heightsPx.length) return true;
  return median(heightsPx) >= FP_WIDE_ROW_PX;
}

// The footprint fit: bar spacing from the plot width (or the element's width less the price axis
// while the plot has no size).
export function footprintSpacing(plotWidth: number, elementWidth: number): number {
  const w = Math.max(300, plotWidth > 0 ? plotWidth : elementWidth - 74);
  return Math.max(34, Math.min(110, w / 26));
}
