// The watchlist's logic: the market columns, a symbol's stream status, the sort, the heat-map
// layout and colours, and the health area's cells. Pure; watchlist.ts draws it.
import { fmtNum } from '../kit/format';
import { changeText, pickerPrice, type MarketEntry } from '../chart/topbar/markets';
import { srcName, venueNames } from '../venues';

export interface StreamRow {
  src: unknown;
  symbol: unknown;
  state: unknown;
  note?: unknown;
  trades?: unknown;
  reconnects?: unknown;
  backfilled?: unknown;
  [key: string]: unknown;
}

export interface Snapshot {
  streams?: unknown;
  throttled?: unknown;
  [key: string]: unknown;
}

export interface Column {
  key: 'price' | 'change' | 'volume' | 'trades';
  label: string;
  value(m: MarketEntry): number | null | undefined;
  format(v: number): string;
}

export const COLUMNS: readonly Column[] = [
  { key: 'price', label: 'Price', value: (m) => m.price, format: (v) => pickerPrice(v) },
  { key: 'change', label: '24H %', value: (m) => m.change, format: (v) => changeText(v) },
  { key: 'volume', label: '24H Vol', value: (m) => m.volume, format: (v) => fmtNum(v, 1) },
  { key: 'trades', label: '24H Trades', value: (m) => m.trades, format: (v) => fmtNum(v, 1) },
];

// Listed in the Columns menu, never selectable.
export const UNAVAILABLE_COLUMNS: readonly string[] = ['Market Cap', 'FDV'];
export const UNAVAILABLE_HINT = 'Needs a market-cap data source (not available keyless)';

// The known keys of `cols`, in their order; unknown keys are skipped.
export function shownColumns(cols: readonly unknown[]): Column[] {
  const out: Column[] = [];
  for (const key of cols) {
    const c = COLUMNS.find((x) => x.key === key);
    if (c && !out.includes(c)) out.push(c);
  }
  return out;
}

// A column's cell text: "—" without a record or a value.
export function cellText(col: Column, m: MarketEntry | undefined): string {
  const v = m ? col.value(m) : undefined;
  return typeof v === 'number' && Number.isFinite(v) ? col.format(v) : '—';
}

export function pairText(symbol: string): string {
  return symbol.endsWith('USDT') ? `${symbol.slice(0, -4)}/USDT` : symbol;
}

export function streamRows(snap: Snapshot | undefined): StreamRow[] {
  const rows = snap?.streams;
  return Array.isArray(rows) ? rows.filter((r): r is StreamRow => typeof r === 'object' && r !== null) : [];
}

export type Status = 'stale' | 'reconnecting' | 'live' | 'connecting';

// A stale stream outweighs a reconnecting one, which outweighs a live one; nothing known is "connecting".
export function symbolStatus(snap: Snapshot | undefined, symbol: string): Status {
  const rows = streamRows(snap).filter((r) => r.symbol === symbol);
  if (rows.some((r) => r.state === 'stale')) return 'stale';
  if (rows.some((r) => r.state === 'reconnecting' || r.state === 'connecting' || r.state === 'backfilling')) return 'reconnecting';
  return rows.length ? 'live' : 'connecting';
}

export function isStale(snap: Snapshot | undefined, symbol: string): boolean {
  return streamRows(snap).some((r) => r.symbol === symbol && r.state === 'stale');
}

// The palette name of a stream state's dot; "unsupported" is drawn dark grey.
export function stateColour(state: unknown): string {
  switch (state) {
    case 'live':
      return 'up';
    case 'connecting':
    case 'reconnecting':
    case 'backfilling':
      return 'alert';
    case 'stale':
      return 'down';
    case 'unsupported':
      return '#444';
    default:
      return 'dim';
  }
}

// The symbol set: the favourites, then every chart tab's symbol, each once.
export function symbolSet(favs: readonly string[], tabSymbols: readonly string[]): string[] {
  return [...new Set([...favs, ...tabSymbols])];
}

export interface SortState {
  key: string;
  dir: 1 | -1;
}

// A header click: the same key reverses, another starts ascending for the symbol and descending
// for a market column.
export function nextSort(cur: SortState, key: string): SortState {
  if (cur.key === key) return { key, dir: cur.dir === 1 ? -1 : 1 };
  return { key, dir: key === 'symbol' ? 1 : -1 };
}

export function sortSymbols(symbols: readonly string[], sort: SortState, markets: ReadonlyMap<string, MarketEntry>): string[] {
  const col = COLUMNS.find((c) => c.key === sort.key);
  const valueOf = (s: string): number => {
    const m = markets.get(s);
    const v = m && col ? col.value(m) : null;
    return typeof v === 'number' && Number.isFinite(v) ? v : 0;
  };
  return [...symbols].sort((a, b) => (col ? valueOf(a) - valueOf(b) : a.localeCompare(b)) * sort.dir);
}

// ---- heat map ----

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Splits the rectangle among the weights: the front items that stay under half the weight (at
// least the first) take their share, side by side in a wide rectangle, stacked in a tall one; both
// parts are split again. Answers one rectangle per weight, in order.
export function splitTiles(weights: readonly number[], r: Rect): Rect[] {
  if (weights.length === 0) return [];
  if (weights.length === 1) return [r];
  const total = weights.reduce((a, b) => a + b, 0);
  let k = 1;
  let taken = weights[0] as number;
  while (k < weights.length - 1 && taken + (weights[k] as number) < total / 2) {
    taken += weights[k] as number;
    k++;
  }
  const g = total > 0 ? taken / total : k / weights.length;
  let a: Rect;
  let b: Rect;
  if (r.w >= r.h) {
    a = { x: r.x, y: r.y, w: r.w * g, h: r.h };
    b = { x: r.x + r.w * g, y: r.y, w: r.w * (1 - g), h: r.h };
  } else {
    a = { x: r.x, y: r.y, w: r.w, h: r.h * g };
    b = { x: r.x, y: r.y + r.h * g, w: r.w, h: r.h * (1 - g) };
  }
  return [...splitTiles(weights.slice(0, k), a), ...splitTiles(weights.slice(k), b)];
}

export function tileWeight(m: MarketEntry): number {
  return Math.max(typeof m.volume === 'number' && Number.isFinite(m.volume) ? m.volume : 0, 1);
}

export function tileColour(change: number | null | undefined): string {
  const c = typeof change === 'number' && Number.isFinite(change) ? change : 0;
  const a = Math.min(1, 0.25 + Math.abs(c) / 6);
  return c >= 0 ? `rgba(46,189,133,${a})` : `rgba(246,70,93,${a})`;
}

export function tileFont(w: number, h: number): number {
  return Math.max(11, Math.min(22, Math.min(w, h) / 6));
}

export function tileChange(change: number | null | undefined): string {
  if (typeof change !== 'number' || !Number.isFinite(change)) return '—';
  return `${change >= 0 ? '+' : ''}${change.toFixed(2)}%`;
}

// The tooltip's lines below its heading: [label, value].
export function tooltipLines(m: MarketEntry): [string, string][] {
  const lines: [string, string][] = [];
  for (const c of COLUMNS) {
    if (c.key === 'trades' && typeof m.trades !== 'number') continue;
    lines.push([c.label, cellText(c, m)]);
  }
  return lines;
}

export function tooltipAt(x: number, y: number, vw: number, vh: number): { left: number; top: number } {
  return { left: Math.min(x + 14, vw - 200), top: Math.min(y + 14, vh - 130) };
}

// ---- health area ----

export interface HealthCell {
  state: string;
  text: string;
  title: string;
}

export interface HealthLine {
  venue: string;
  throttled: boolean;
  perp: HealthCell | null;
  spot: HealthCell | null;
}

function srcOf(v: unknown): number | undefined {
  if (typeof v === 'number' && Number.isInteger(v)) return v;
  if (typeof v === 'string') {
    for (let i = 0; i < 16; i++) if (srcName(i) === v) return i;
  }
  return undefined;
}

function count(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) ? String(v) : '0';
}

function cellOf(row: StreamRow | undefined): HealthCell | null {
  if (!row) return null;
  const state = typeof row.state === 'string' ? row.state : String(row.state);
  const note = typeof row.note === 'string' ? row.note : '';
  return {
    state,
    text: state === 'live' ? count(row.trades) : state,
    title: `${state}${note ? ` — ${note}` : ''}\ntrades ${count(row.trades)} · reconnects ${count(row.reconnects)} · backfilled ${count(row.backfilled)}`,
  };
}

// One line per venue in index order; empty before the first snapshot.
export function healthLines(snap: Snapshot | undefined, symbol: string): HealthLine[] {
  if (!snap) return [];
  const rows = streamRows(snap).filter((r) => r.symbol === symbol);
  const throttled = new Set(
    (Array.isArray(snap.throttled) ? snap.throttled : [])
      .filter((t): t is { exchange: unknown; throttled: unknown } => typeof t === 'object' && t !== null)
      .filter((t) => t.throttled === true)
      .map((t) => t.exchange),
  );
  return venueNames.map((venue, i) => ({
    venue,
    throttled: throttled.has(venue),
    perp: cellOf(rows.find((r) => srcOf(r.src) === i * 2)),
    spot: cellOf(rows.find((r) => srcOf(r.src) === i * 2 + 1)),
  }));
}
