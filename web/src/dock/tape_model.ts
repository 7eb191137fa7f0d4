// The Tape's logic: which trade records it takes, which it lists and prints bold, the 60-second
// buy/sell buckets and the texts of its cells. Pure; tape.ts draws it.
import { fmtCompact, fmtNum } from '../kit/format';
import { srcName } from '../venues';

// [time ms, price, size, 1 when the taker bought else 0, source id, notional]
export type TapeRecord = [number, number, number, number, number, number];

export const BUFFER_MAX = 1500;
export const ROWS = 80;
const BOLD_FLOOR = 250_000;
const WINDOW_S = 60;

// A record is drawn only when it is six finite numbers; anything else would print "NaN".
export function tapeRecord(v: unknown): TapeRecord | null {
  if (!Array.isArray(v) || v.length !== 6) return null;
  for (const x of v) if (typeof x !== 'number' || !Number.isFinite(x)) return null;
  return v as TapeRecord;
}

export function tapeRecords(list: unknown): TapeRecord[] {
  if (!Array.isArray(list)) return [];
  const out: TapeRecord[] = [];
  for (const v of list) {
    const r = tapeRecord(v);
    if (r) out.push(r);
  }
  return out;
}

export function boldFrom(tapeMin: number): number {
  return Math.max(tapeMin * 10, BOLD_FLOOR);
}

// The newest records whose notional reaches the minimum, at most `max`.
export function listed(buffer: readonly TapeRecord[], tapeMin: number, max = ROWS): TapeRecord[] {
  const out: TapeRecord[] = [];
  for (const r of buffer) {
    if (out.length >= max) break;
    if (r[5] >= tapeMin) out.push(r);
  }
  return out;
}

// Oldest-first trades put in front of a newest-first buffer, cut to its length.
export function prepend(buffer: TapeRecord[], oldestFirst: readonly TapeRecord[]): TapeRecord[] {
  const fresh = [...oldestFirst].reverse();
  return fresh.concat(buffer).slice(0, BUFFER_MAX);
}

export interface Bucket {
  s: number;
  buy: number;
  sell: number;
}

// Adds one event's sums to the bucket of second s and drops the buckets older than 60 s.
export function addToBuckets(buckets: Bucket[], s: number, buy: number, sell: number): Bucket[] {
  const last = buckets[buckets.length - 1];
  if (last && last.s === s) {
    last.buy += buy;
    last.sell += sell;
  } else {
    buckets.push({ s, buy, sell });
  }
  let drop = 0;
  while (drop < buckets.length && (buckets[drop] as Bucket).s < s - WINDOW_S) drop++;
  return drop ? buckets.slice(drop) : buckets;
}

export interface Counter {
  buyShare: number;
  sellShare: number;
  text: string;
}

export function counter(buckets: readonly Bucket[]): Counter {
  let b = 0;
  let s = 0;
  for (const k of buckets) {
    b += k.buy;
    s += k.sell;
  }
  const sum = b + s || 1;
  return {
    buyShare: b / sum,
    sellShare: s / sum,
    text: `60s  buy ${fmtCompact(b)}  sell ${fmtCompact(s)}  Δ ${fmtCompact(b - s)}`,
  };
}

export function finiteOr0(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export function venueLetters(src: number): string {
  return srcName(src).slice(0, 2);
}

export function venueTitle(src: number, notional: number): string {
  return `${srcName(src)} · $${fmtNum(notional, 1)}`;
}
