// The footprint's pure parts: reading a footprint bar's cells, the imbalance rule, the number
// formats of both layouts, the layout thresholds and the bubble size.

export interface Cell {
  row: number;
  bid: number;
  ask: number;
}

// The cells of a footprint bar, or null when `cells` is not a list of [row, bid, ask] with finite
// numbers (such a bar is drawn as a plain candle).
export function readCells(cells: unknown): Cell[] | null {
  if (!Array.isArray(cells) || !cells.length) return null;
  const out: Cell[] = [];
  for (const c of cells) {
    if (!Array.isArray(c)) return null;
    const [row, bid, ask] = c as unknown[];
    if (typeof row !== 'number' || typeof bid !== 'number' || typeof ask !== 'number') return null;
    if (!Number.isFinite(row) || !Number.isFinite(bid) || !Number.isFinite(ask)) return null;
    out.push({ row, bid, ask });
  }
  return out;
}

export interface Imbalance {
  buy: boolean;
  sell: boolean;
}

// Diagonal imbalances: the ask of a row against the bid of the row below, the bid of a row against
// the ask of the row above. Off when the ratio is 0 or less.
export function imbalances(cells: readonly Cell[], ratio: number, minVol: number): Map<number, Imbalance> {
  const out = new Map<number, Imbalance>();
  if (!(ratio > 0)) return out;
  const byRow = new Map<number, Cell>();
  for (const c of cells) byRow.set(c.row, c);
  for (const c of cells) {
    const below = byRow.get(c.row - 1);
    const above = byRow.get(c.row + 1);
    const buy = c.ask > 0 && c.ask >= minVol && below !== undefined && c.ask >= ratio * below.bid;
    const sell = c.bid > 0 && c.bid >= minVol && above !== undefined && c.bid >= ratio * above.ask;
    if (buy || sell) out.set(c.row, { buy, sell });
  }
  return out;
}

// Bid/ask layout: "1.2M" (a trailing ".0" dropped), "12K", "950".
export function fmtBidAsk(v: number): string {
  const a = Math.abs(v);
  if (a >= 1e6) return `${(v / 1e6).toFixed(1).replace(/\.0$/, '')}M`;
  if (a >= 1e3) return `${roundHalfAway(v / 1e3)}K`;
  return `${roundHalfAway(v)}`;
}

// 2.5 → 3 and −2.5 → −3: a number's size does not depend on its sign.
function roundHalfAway(v: number): number {
  return Math.sign(v) * Math.round(Math.abs(v));
}

// Cell layout: "1.2M", "3.4K", "120", "12.5", "1.25", "0", "0.125".
export function fmtCell(v: number): string {
  const a = Math.abs(v);
  if (a >= 1e6) return `${(v / 1e6).toFixed(1)}M`;
  if (a >= 1e3) return `${(v / 1e3).toFixed(1)}K`;
  if (a >= 100) return v.toFixed(0);
  if (a >= 10) return v.toFixed(1);
  if (a >= 1) return v.toFixed(2);
  if (v === 0) return '0';
  return v.toFixed(3);
}

// Bubble notional: "1.2B", "3.4M" (no decimal from 10M), "250K" (no decimal from 100K), "$"-less.
export function fmtNotional(v: number): string {
  const a = Math.abs(v);
  if (a >= 1e9) return `${(v / 1e9).toFixed(1)}B`;
  if (a >= 1e6) return `${(v / 1e6).toFixed(a >= 1e7 ? 0 : 1)}M`;
  if (a >= 1e3) return `${(v / 1e3).toFixed(a >= 1e5 ? 0 : 1)}K`;
  return `${roundHalfAway(v)}`;
}

export function bubbleRadius(notional: number, bubbleMin: number): number {
  return Math.min(80, 15 + Math.sqrt(Math.max(0, notional) / Math.max(1, bubbleMin)) * 9);
}

export interface FpLayout {
  col: number;
  font: number;
  numbersFit: boolean;
  narrow: boolean;
  summary: boolean;
  bidAsk: boolean;
}

// Which footprint layout a column width and a row height give. Numbers also need a column at least
// one font size wide: below that (only columns under 6 px) they would print over the neighbours.
export function fpLayout(spacing: number, rowPx: number, fpFont: number, fpNumbers: string): FpLayout {
  const col = spacing * 0.94;
  const font = Math.max(6, Math.min(fpFont, Math.floor(col / 3.6)));
  const numbersFit = rowPx >= font && font >= 6 && col >= font;
  const narrow = col < font * 7.4;
  return { col, font, numbersFit, narrow, summary: col >= 52, bidAsk: !narrow && fpNumbers === 'bidask' && col >= 40 && numbersFit };
}
