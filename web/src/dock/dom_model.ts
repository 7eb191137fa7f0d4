// The DOM ladder's logic: the book from a book_poll reply, grouping into rows of a number of
// ticks, the ladder around the spread, its bars and its texts. Pure; dom.ts draws it.
import { fmtCompact } from '../kit/format';

export type Level = [number, number];

export interface Book {
  bids: Level[];
  asks: Level[];
}

export const GROUPS: readonly number[] = [1, 2, 5, 10, 20, 50, 100, 500];
export const ROW_PX = 22;
export const LIVE_LEVELS = 120;
// Later than any sample time: the poll asks for no samples, only the live levels.
export const NO_SAMPLES_SINCE = Number.MAX_SAFE_INTEGER;

export function groupLabel(n: number): string {
  return `${n} ${n === 1 ? 'tick' : 'ticks'}`;
}

// The stored grouping, 1 when absent or not a number.
export function storedGroup(text: string | null): number {
  const n = text === null ? NaN : Number.parseFloat(text);
  return Number.isFinite(n) && n > 0 ? n : 1;
}

export function rowsPerSide(bodyHeight: number): number {
  const h = bodyHeight > 0 ? bodyHeight : 400;
  return Math.max(6, Math.min(40, Math.floor(h / ROW_PX / 2)));
}

function levels(list: unknown, unit: number): Level[] {
  if (!Array.isArray(list)) return [];
  const out: Level[] = [];
  for (const v of list) {
    if (!Array.isArray(v) || typeof v[0] !== 'number' || typeof v[1] !== 'number') continue;
    if (!Number.isFinite(v[0]) || !Number.isFinite(v[1])) continue;
    out.push([v[0] * unit, v[1]]);
  }
  return out;
}

export type PollOutcome = { book: Book } | { info: string };

// A reply with live levels gives the book; without them, the info text ("connecting…" until the
// book is in sync). A reply without a usable tick size cannot be priced: it counts as not in sync.
export function readPoll(reply: unknown): PollOutcome {
  const r = (typeof reply === 'object' && reply !== null ? reply : {}) as Record<string, unknown>;
  const tick = r.tick;
  const bucket = typeof r.live_bucket === 'number' && r.live_bucket >= 1 ? r.live_bucket : 1;
  const live = r.live as { bids?: unknown; asks?: unknown } | undefined;
  if (!live || typeof live !== 'object' || typeof tick !== 'number' || !(tick > 0)) {
    return { info: r.synced === true && live === undefined ? '' : 'connecting…' };
  }
  const unit = tick * bucket;
  return { book: { bids: levels(live.bids, unit), asks: levels(live.asks, unit) } };
}

const EPS = 1e-9;

function round10(x: number): number {
  return Number(x.toFixed(10));
}

// Quantities summed per row index: asks round up into their row, bids down.
function group(side: readonly Level[], e: number, ask: boolean): Map<number, number> {
  const rows = new Map<number, number>();
  for (const [p, q] of side) {
    const i = ask ? Math.ceil(p / e - EPS) : Math.floor(p / e + EPS);
    rows.set(i, (rows.get(i) ?? 0) + q);
  }
  return rows;
}

export interface Ladder {
  // Best first, k = 0 … n − 1: [row price, quantity].
  asks: Level[];
  bids: Level[];
  bestAsk: number;
  bestBid: number;
  scale: number;
  sumBid: number;
  sumAsk: number;
}

export function ladder(book: Book, tick: number, grouping: number, n: number): Ladder | null {
  if (!book.bids.length || !book.asks.length) return null;
  const e = tick * grouping;
  if (!(e > 0)) return null;
  const askRows = group(book.asks, e, true);
  const bidRows = group(book.bids, e, false);
  const a = Math.min(...askRows.keys());
  const b = Math.max(...bidRows.keys());
  const asks: Level[] = [];
  const bids: Level[] = [];
  for (let k = 0; k < n; k++) {
    asks.push([round10((a + k) * e), askRows.get(a + k) ?? 0]);
    bids.push([round10((b - k) * e), bidRows.get(b - k) ?? 0]);
  }
  let scale = EPS;
  for (const [, q] of [...asks, ...bids]) scale = Math.max(scale, q);
  let sumBid = 0;
  let sumAsk = 0;
  for (const q of bidRows.values()) sumBid += q;
  for (const q of askRows.values()) sumAsk += q;
  return { asks, bids, bestAsk: round10(a * e), bestBid: round10(b * e), scale, sumBid, sumAsk };
}

// The middle line's text after the price: spread in the price decimals and in basis points.
export function spreadText(l: Ladder, price: number, decimals: number): string {
  const spread = l.bestAsk - l.bestBid;
  const bp = price ? (spread / price) * 10_000 : 0;
  return `  spread ${spread.toFixed(decimals)} (${bp.toFixed(1)} bp)`;
}

export function midPrice(l: Ladder, last: number): number {
  return last || (l.bestAsk + l.bestBid) / 2;
}

// Every grouped row counts, not only the shown ones.
export function infoText(l: Ladder): string {
  const imb = ((l.sumBid - l.sumAsk) / (l.sumBid + l.sumAsk || 1)) * 100;
  return `Σ bid ${fmtCompact(l.sumBid)} · ask ${fmtCompact(l.sumAsk)} · ${imb.toFixed(0)}% imb`;
}

export function barPct(q: number, scale: number): number {
  return (q / scale) * 48;
}

export function qtyText(q: number): string {
  return q === 0 ? '' : fmtCompact(q);
}
