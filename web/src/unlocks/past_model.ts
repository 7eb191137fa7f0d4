// What the Past unlocks card computes before it draws: the search's candidates, the request counter
// that drops older answers, the lines and scales of the price-path chart and of the market chart,
// and their number texts. Pure; past.ts and past_charts.ts draw with it.
import type { UnlockCoin } from './api';
import { dayMs, searchQuery, type UnlockRow } from './helpers';

export interface PastRow extends UnlockRow {
  value_then?: number | null;
}

export type Pt = [number, number];

export interface PricePath {
  ts: number;
  pct_circ: number | null;
  pts: Pt[];
}

export interface CoinView {
  slug: string;
  coin: string;
  name: string;
  symbol: string;
  price: number | null;
  circ: number | null;
  url: string;
  upcoming: UnlockRow[];
  past: PastRow[];
  paths: PricePath[];
  now_path: { ts: number; pts: Pt[] } | null;
  updated: number;
}

export interface MarketView {
  symbol: string;
  from: number;
  now: number;
  next: number | null;
  unlocks: number[];
  price: Pt[];
  funding: Pt[];
  top: Pt[];
  crowd: Pt[];
}

export const MAX_CANDIDATES = 12;

// The coins the search offers for a typed text: a coin beginning with it or a name containing it;
// the coin equal to it first, then those with a Binance perpetual, then the shorter coins.
export function searchCandidates(coins: readonly UnlockCoin[], text: string): UnlockCoin[] {
  const q = searchQuery(text);
  if (!q) return [];
  const rank = (c: UnlockCoin) => [c.coin.toLowerCase() === q ? 0 : 1, c.symbol ? 0 : 1, c.coin.length];
  return coins
    .filter((c) => c.coin.toLowerCase().startsWith(q) || c.name.toLowerCase().includes(q))
    .map((c) => ({ c, r: rank(c) }))
    .sort((a, b) => a.r[0]! - b.r[0]! || a.r[1]! - b.r[1]! || a.r[2]! - b.r[2]!)
    .slice(0, MAX_CANDIDATES)
    .map((x) => x.c);
}

// The "Next unlocks" chips: coins with an upcoming unlock and a perpetual, soonest first.
export function nextChips(coins: readonly UnlockCoin[]): UnlockCoin[] {
  return coins
    .filter((c) => c.next !== null && c.symbol !== '')
    .sort((a, b) => (a.next ?? 0) - (b.next ?? 0))
    .slice(0, MAX_CANDIDATES);
}

// Marks the latest of a run of requests; an answer to any other is dropped.
export class Requests {
  private n = 0;
  take(): number {
    return ++this.n;
  }
  isLatest(id: number): boolean {
    return id === this.n;
  }
  // No answer of the requests made so far is wanted any more.
  drop(): void {
    this.n++;
  }
}

// Asks, and passes the answer on only while this is still the latest request.
export function askLatest<T>(reqs: Requests, ask: () => Promise<T>, onOk: (v: T) => void, onErr: (e: unknown) => void): void {
  const id = reqs.take();
  ask().then(
    (v) => {
      if (reqs.isLatest(id)) onOk(v);
    },
    (e: unknown) => {
      if (reqs.isLatest(id)) onErr(e);
    },
  );
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

// "5 Mar 2025".
export function fmtDateUtc(ms: number): string {
  return new Date(ms).toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
}

// "5 Mar".
export function fmtDayMonthUtc(ms: number): string {
  return new Date(ms).toLocaleDateString('en-GB', { day: 'numeric', month: 'short', timeZone: 'UTC' });
}

export const signedPct = (v: number, digits: number) => `${v >= 0 ? '+' : ''}${v.toFixed(digits)}%`;

// ---- The price-path chart ----

export const PATH_COLOURS = ['#62d2f0', '#f5c451', '#c084fc', '#5ee39a'] as const;

export interface PathLine {
  label: string;
  colour: string;
  width: number;
  dash: string | null;
  pts: Pt[];
  now: boolean;
}

export function pathLines(v: CoinView): PathLine[] {
  const lines: PathLine[] = v.paths.map((p, i) => ({
    label: fmtDateUtc(p.ts),
    colour: PATH_COLOURS[i % PATH_COLOURS.length]!,
    width: 1.6,
    dash: null,
    pts: p.pts,
    now: false,
  }));
  if (v.now_path) {
    lines.push({ label: `now → ${fmtDateUtc(v.now_path.ts)}`, colour: 'var(--text)', width: 2.4, dash: '5 4', pts: v.now_path.pts, now: true });
  }
  return lines;
}

export const PATH_BOX = { w: 640, h: 220, left: 40, right: 10, top: 10, bottom: 24, x0: -14, x1: 15 } as const;

// The value range: at least -5 % to +5 %.
export function pathRange(lines: readonly PathLine[]): { lo: number; hi: number } {
  let lo = -5;
  let hi = 5;
  for (const l of lines) {
    for (const [, y] of l.pts) {
      if (!Number.isFinite(y)) continue;
      lo = Math.min(lo, y);
      hi = Math.max(hi, y);
    }
  }
  return { lo, hi };
}

// Grid lines every step percent: about five over the range, in whole fives, never under 5.
export function gridStep(lo: number, hi: number): number {
  return Math.max(5, Math.ceil((hi - lo) / 5 / 5) * 5);
}

export function gridValues(lo: number, hi: number): number[] {
  const step = gridStep(lo, hi);
  const out: number[] = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + 1e-9; v += step) out.push(v === 0 ? 0 : v);
  return out;
}

export const gridLabel = (v: number) => `${v > 0 ? '+' : ''}${v}%`;
export const dayLabel = (d: number) => (d === 0 ? 'unlock' : `${d > 0 ? '+' : ''}${d}d`);

// The legend's text after a line's label.
export function legendText(line: PathLine): string {
  const last = line.pts[line.pts.length - 1];
  if (line.now) return last ? `so far ${signedPct(last[1], 1)}` : '';
  const zero = line.pts.find((p) => p[0] === 0);
  if (!zero) return '';
  let text = `${signedPct(zero[1], 1)} in the 14 days before`;
  if (line.pts.some((p) => p[0] > 0) && last) {
    const after = ((1 + last[1] / 100) / (1 + zero[1] / 100) - 1) * 100;
    text += ` · ${signedPct(after, 1)} in the 14 days after`;
  }
  return text;
}

// ---- The market chart ----

export const MARKET = { left: 8, right: 66, panel: 70, gap: 28, top: 18 } as const;
export const MARKET_HEIGHT = MARKET.top + 4 * (MARKET.panel + MARKET.gap) + 4;

export type PanelKey = 'price' | 'funding' | 'top' | 'crowd';

export interface PanelSpec {
  key: PanelKey;
  label: string;
  ref: number | null;
  colour: string;
}

export const PANELS: readonly PanelSpec[] = [
  { key: 'price', label: 'Price', ref: null, colour: '#62d2f0' },
  { key: 'funding', label: 'Funding (% per interval)', ref: 0, colour: '#5ee39a' },
  { key: 'top', label: 'Top traders long/short (positions)', ref: 1, colour: '#f5c451' },
  { key: 'crowd', label: 'Crowd long/short (accounts)', ref: 1, colour: '#c084fc' },
];

export const FUNDING_DOWN = '#f0646e';

// Where the chart ends: half a day after the next unlock when that is at most 14 days away, else now.
export function marketEnd(v: Pick<MarketView, 'next' | 'now'>): number {
  return v.next !== null && v.next - v.now <= 14 * dayMs ? v.next + dayMs / 2 : v.now;
}

export function marketWidth(width: number): number {
  return Math.max(300, Math.round(width));
}

export function marketX(v: Pick<MarketView, 'from'>, end: number, width: number): (t: number) => number {
  const plot = width - MARKET.left - MARKET.right;
  return (t) => MARKET.left + ((t - v.from) / (end - v.from)) * plot;
}

// A panel's value range over its points and its reference: `lo`..`hi` as shown at the side, and the
// drawn range with 8 % more on both sides.
export function panelRange(values: readonly number[], ref: number | null): { lo: number; hi: number; drawLo: number; drawHi: number } {
  const all = ref === null ? [...values] : [...values, ref];
  let lo = Math.min(...all);
  let hi = Math.max(...all);
  if (!all.length || !Number.isFinite(lo) || !Number.isFinite(hi)) {
    lo = 0;
    hi = 1;
  }
  let span = hi - lo;
  let drawLo = lo;
  let drawHi = hi;
  if (span < 1e-12) {
    drawLo -= 1e-6;
    drawHi += 1e-6;
    span = drawHi - drawLo;
  }
  return { lo, hi, drawLo: drawLo - span * 0.08, drawHi: drawHi + span * 0.08 };
}

export function fundingBarWidth(plotWidth: number, points: number): number {
  return Math.max(1, (plotWidth / Math.max(30, points)) * 0.7);
}

// A label near an edge of the plot is anchored towards the inside.
export function anchorFor(x: number, width: number): 'start' | 'middle' | 'end' {
  if (x - MARKET.left < 30) return 'start';
  if (width - MARKET.right - x < 30) return 'end';
  return 'middle';
}

// Date ticks every 7 days from `from` + 7 days, while before two days before the end.
export function dateTicks(from: number, end: number): number[] {
  const out: number[] = [];
  for (let t = from + 7 * dayMs; t < end - 2 * dayMs; t += 7 * dayMs) out.push(t);
  return out;
}

export function panelValueText(key: PanelKey, v: number, fmtPrice: (x: number) => string): string {
  if (key === 'price') return fmtPrice(v);
  if (key === 'funding') return signedPct(v, 4);
  return v.toFixed(2);
}
